/*
 * Stands in for the link library: the VEXNET functions at the end record what the driver calls and
 * answer from scripts, default handles or an attached Network. Their state lives in one LinkDouble
 * guarded by mu, which tests set up beforehand and read back through accessors that return copies.
 * Hooks, the receiver and the Network are called with mu released, so they may call back into the
 * double.
 */
#include "tests/support/link_double.h"

#include <cstdlib>
#include <cstring>

namespace tcpmsg {
namespace test {

LinkDouble& LinkDouble::Instance() {
  // Never deleted, so calls made while static objects are being destroyed still find a live
  // object.
  static LinkDouble* instance = new LinkDouble;
  return *instance;
}

// The receiver, the live block count and the next handle number survive. Blocks allocated before a
// reset may be freed after it, and zeroing their count would then take it below zero.
void LinkDouble::Reset() {
  std::lock_guard<std::mutex> lock(mu);
  lines_.clear();
  calls_.clear();
  disconnected_.clear();
  connect_scripts_.clear();
  connect_ex_scripts_.clear();
  default_handles_.clear();
  connect_default_ = true;
  fail_allocations_ = 0;
  timeout_ms_ = 0;
  frees_ = 0;
  during_connect_ = nullptr;
  on_free_ = nullptr;
  network_ = nullptr;
}

void LinkDouble::SetNetwork(Network* network) {
  std::lock_guard<std::mutex> lock(mu);
  network_ = network;
}

LinkDouble::Network* LinkDouble::network() const {
  std::lock_guard<std::mutex> lock(mu);
  return network_;
}

void LinkDouble::SetOnFree(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mu);
  on_free_ = std::move(hook);
}

void LinkDouble::SetDuringConnect(std::function<void(void*)> hook) {
  std::lock_guard<std::mutex> lock(mu);
  during_connect_ = std::move(hook);
}

int LinkDouble::frees() const {
  std::lock_guard<std::mutex> lock(mu);
  return frees_;
}

void LinkDouble::ScriptConnect(const std::string& host, int port, void* h) {
  std::lock_guard<std::mutex> lock(mu);
  // Each connect to this host and port uses up one entry, oldest first. A null h scripts a failed
  // connect.
  connect_scripts_[{host, port}].push_back(h);
}

void LinkDouble::ScriptConnectEx(const std::string& host, int port, void* h) {
  std::lock_guard<std::mutex> lock(mu);
  connect_ex_scripts_[{host, port}].push_back(h);
}

void LinkDouble::SetConnectDefault(bool succeed) {
  std::lock_guard<std::mutex> lock(mu);
  connect_default_ = succeed;
}

void LinkDouble::FailAllocations(int n) {
  std::lock_guard<std::mutex> lock(mu);
  fail_allocations_ = n;
}

// The receiver gets a private, writable copy that lives only until it returns. Empty bytes arrive
// as a null pointer with length 0, and without a receiver nothing happens.
void LinkDouble::Deliver(void* handle, const std::string& bytes) {
  VexnetReceiver r = receiver();
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  if (r != nullptr) {
    r(handle, copy.empty() ? nullptr : copy.data(),
      static_cast<int>(copy.size()));
  }
}

std::vector<std::string> LinkDouble::trace_lines() const {
  std::lock_guard<std::mutex> lock(mu);
  return lines_;
}

std::vector<std::string> LinkDouble::trace_texts() const {
  std::vector<std::string> out;
  // trace_lines() takes mu itself. Locking here as well would deadlock, since std::mutex is not
  // recursive; the same goes for calls() in CallCount.
  for (const std::string& line : trace_lines()) out.push_back(TraceText(line));
  return out;
}

std::vector<std::string> LinkDouble::calls() const {
  std::lock_guard<std::mutex> lock(mu);
  return calls_;
}

// Forgets only what was recorded. Scripts, handles, hooks and counters stay as they are.
void LinkDouble::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu);
  calls_.clear();
  lines_.clear();
  disconnected_.clear();
}

int LinkDouble::CallCount(const std::string& prefix) const {
  int n = 0;
  for (const std::string& c : calls()) {
    // A plain prefix match: "Connect" also counts the "ConnectEx" calls, while "Connect " with its
    // trailing blank does not.
    if (c.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

std::vector<void*> LinkDouble::disconnected() const {
  std::lock_guard<std::mutex> lock(mu);
  return disconnected_;
}

int LinkDouble::live_blocks() const {
  std::lock_guard<std::mutex> lock(mu);
  return live_blocks_;
}

int LinkDouble::timeout_ms() const {
  std::lock_guard<std::mutex> lock(mu);
  return timeout_ms_;
}

VexnetReceiver LinkDouble::receiver() const {
  std::lock_guard<std::mutex> lock(mu);
  return receiver_;
}

// Knows default handles only: null for an endpoint that was never given one, or whose handle has
// since been disconnected.
void* LinkDouble::handle_for(const std::string& host, int port) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = default_handles_.find({host, port});
  return it == default_handles_.end() ? nullptr : it->second;
}

void LinkDouble::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu);
  calls_.push_back(call);
}

// A scripted handle goes first, even a null one; the default applies only once the script for this
// endpoint is used up. The map is passed by address and touched only under mu.
void* LinkDouble::OnConnect(
    const char* kind, const char* host, int port,
    std::map<std::pair<std::string, int>, std::deque<void*>>* scripts) {
  const std::string h = host != nullptr ? host : "";
  std::lock_guard<std::mutex> lock(mu);
  calls_.push_back(std::string(kind) + " " + h + ":" + std::to_string(port));
  auto it = scripts->find({h, port});
  if (it != scripts->end() && !it->second.empty()) {
    void* handle = it->second.front();
    it->second.pop_front();
    return handle;
  }
  if (!connect_default_) return nullptr;
  // Repeated connects to one endpoint share a handle until it is disconnected, which nulls the
  // entry, so that the next connect gets a new number.
  void*& handle = default_handles_[{h, port}];
  if (handle == nullptr) handle = reinterpret_cast<void*>(next_handle_++);
  return handle;
}

TraceWantedDouble& TraceWantedDouble::Instance() {
  static TraceWantedDouble* instance = new TraceWantedDouble;
  return *instance;
}

// Strips the leading ID: "[ID: 7] Opened" gives "Opened". A line of any other form comes back
// whole.
std::string TraceText(const std::string& line) {
  const size_t end = line.find("] ");
  if (line.compare(0, 5, "[ID: ") != 0 || end == std::string::npos) return line;
  return line.substr(end + 2);
}

}  // namespace test
}  // namespace tcpmsg

using tcpmsg::test::LinkDouble;
using tcpmsg::test::TraceWantedDouble;

extern "C" {

int VEXNETInit(void) {
  LinkDouble& d = LinkDouble::Instance();
  d.Record("Init");
  if (LinkDouble::Network* network = d.network()) network->Init();
  return 1;
}

int VEXNETSetTimeout(int timeout_ms) {
  LinkDouble& d = LinkDouble::Instance();
  // Record locks mu itself, so it has to run before the lock below is taken.
  d.Record("SetTimeout " + std::to_string(timeout_ms));
  std::lock_guard<std::mutex> lock(d.mu);
  d.timeout_ms_ = timeout_ms;
  return 1;
}

int VEXNETSetReceiver(VexnetReceiver receiver) {
  LinkDouble& d = LinkDouble::Instance();
  d.Record("SetReceiver");
  std::lock_guard<std::mutex> lock(d.mu);
  d.receiver_ = receiver;
  return 1;
}

int VEXNETTrace(const char* line) {
  LinkDouble& d = LinkDouble::Instance();
  std::lock_guard<std::mutex> lock(d.mu);
  // Trace lines are kept apart from calls_, so CallCount does not see them. A null line is stored
  // as an empty one.
  d.lines_.push_back(line != nullptr ? line : "");
  return 1;
}

int VEXNETShutdown(void) {
  LinkDouble& d = LinkDouble::Instance();
  d.Record("Shutdown");
  if (LinkDouble::Network* network = d.network()) network->Shutdown();
  return 7;  // distinctive, so tests see it handed on
}

static void* RunConnect(const char* kind, const char* host, int port,
                        bool ex) {
  LinkDouble& d = LinkDouble::Instance();
  void* handle = nullptr;
  // An attached Network replaces scripts and defaults altogether. The call is recorded here
  // because OnConnect, which otherwise does it, is not reached.
  if (LinkDouble::Network* network = d.network()) {
    const std::string h = host != nullptr ? host : "";
    d.Record(std::string(kind) + " " + h + ":" + std::to_string(port));
    handle = network->Connect(h, port);
  } else {
    handle = d.OnConnect(kind, host, port,
                         ex ? &d.connect_ex_scripts_ : &d.connect_scripts_);
  }
  std::function<void(void*)> hook;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    hook = d.during_connect_;
  }
  // Runs before the driver has been handed the handle, so a test can deliver bytes for a
  // connection that is still being made. A failed connect does not run it.
  if (handle != nullptr && hook) hook(handle);
  return handle;
}

void* VEXNETConnect(const char* host, int port) {
  return RunConnect("Connect", host, port, false);
}

void* VEXNETConnectEx(const char* host, int port) {
  return RunConnect("ConnectEx", host, port, true);
}

int VEXNETDisconnect(void* handle) {
  LinkDouble& d = LinkDouble::Instance();
  char text[64];
  snprintf(text, sizeof text, "Disconnect %p", handle);
  LinkDouble::Network* network = nullptr;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.calls_.push_back(text);
    d.disconnected_.push_back(handle);
    // The entry is nulled rather than erased, and OnConnect treats null as not yet assigned.
    for (auto& entry : d.default_handles_) {
      if (entry.second == handle) entry.second = nullptr;
    }
    network = d.network_;
  }
  if (network != nullptr) network->Disconnect(handle);
  return 1;
}

void* VEXNETAlloc(int count, int size) {
  LinkDouble& d = LinkDouble::Instance();
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // Checked before the sizes, so a call with a zero count also uses up one of the planned
    // failures.
    if (d.fail_allocations_ > 0) {
      --d.fail_allocations_;
      return nullptr;
    }
  }
  if (count <= 0 || size <= 0) return nullptr;
  void* block = calloc(static_cast<size_t>(count), static_cast<size_t>(size));
  if (block != nullptr) {
    std::lock_guard<std::mutex> lock(d.mu);
    // Counted only when calloc succeeded, so that each block adds one here and takes one off in
    // VEXNETFree.
    ++d.live_blocks_;
  }
  return block;
}

int VEXNETFree(void* block) {
  if (block == nullptr) return 0;
  LinkDouble& d = LinkDouble::Instance();
  std::function<void()> on_free;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    --d.live_blocks_;
    ++d.frees_;
    on_free = d.on_free_;
  }
  // The hook sees the counters already updated while the block's memory is still allocated.
  if (on_free) on_free();
  free(block);
  return 1;
}

// Ours only, found by name at run time (see TraceWantedDouble). Default
// visibility, so that a program may export it.
#if !defined(_WIN32)
__attribute__((visibility("default")))
#endif
int VEXNETTraceWanted(void) {
  return TraceWantedDouble::Instance().Ask();
}

}  // extern "C"
