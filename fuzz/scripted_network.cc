/*
 * Hands out made-up connection handles per host and port and tracks which are live, so that two
 * instances fed the same calls can be compared. Connect reuses or creates an endpoint's live
 * handle; Disconnect, End and Shutdown clear it. The list of handles given out grows by one with
 * each new connection, and a handle's value follows from that list's length, so two instances
 * agree on values as long as they made the same connections. Disconnect also notes its argument
 * for TakeClosed, which empties the notes; Difference compares the rest.
 */
#include "fuzz/scripted_network.h"

#include <cstdio>

namespace tcpmsg {
namespace fuzz {

void* ScriptedNetwork::Connect(const std::string& host, int port) {
  if (!running_) return nullptr;
  State& e = endpoints_[{host, port}];
  // Tested before the live connection, so this mode fails even a connect that would share one;
  // kRefusesNew comes after it and still lets sharing through.
  if (e.mode == kFailsAll) return nullptr;
  if (e.live != nullptr) return e.live;
  if (e.mode == kRefusesNew) return nullptr;
  // The first handle is 0x1000, the third 0x1020; steps of 16 keep them off Stranger's odd values.
  e.live = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + 16 * given_.size()));
  e.latest = e.live;
  given_.push_back(e.live);
  endpoint_of_[e.live] = {host, port};
  return e.live;
}

void ScriptedNetwork::Disconnect(void* handle) {
  // Noted before the lookup, so null and unknown handles reach TakeClosed as well.
  closed_.insert(handle);
  const auto owner = endpoint_of_.find(handle);
  if (owner == endpoint_of_.end()) return;  // never given out: ignored
  State& e = endpoints_[owner->second];
  if (e.live == handle) e.live = nullptr;
}

void ScriptedNetwork::Shutdown() {
  running_ = false;
  for (auto& entry : endpoints_) entry.second.live = nullptr;
}

void ScriptedNetwork::End(const Endpoint& e) {
  const auto found = endpoints_.find(e);
  if (found != endpoints_.end()) found->second.live = nullptr;
}

void* ScriptedNetwork::Latest(const Endpoint& e) const {
  const auto found = endpoints_.find(e);
  return found == endpoints_.end() ? nullptr : found->second.latest;
}

void* ScriptedNetwork::Given(size_t i) const {
  return given_.empty() ? nullptr : given_[i % given_.size()];
}

std::set<void*> ScriptedNetwork::TakeClosed() {
  std::set<void*> out;
  out.swap(closed_);
  return out;
}

std::string ScriptedNetwork::Difference(const ScriptedNetwork& other, const char* mine,
                                        const char* theirs) const {
  if (running_ != other.running_) {
    return std::string("the link library is ") + (running_ ? "running" : "stopped") +
           " for " + mine + ", " + (other.running_ ? "running" : "stopped") + " for " +
           theirs;
  }
  if (given_.size() != other.given_.size()) {
    return std::to_string(given_.size()) + " connections made for " + mine + ", " +
           std::to_string(other.given_.size()) + " for " + theirs +
           "; the latest: " + (given_.empty() ? "none" : Describe(given_.back())) +
           " / " +
           (other.given_.empty() ? "none" : other.Describe(other.given_.back()));
  }
  for (const auto& entry : endpoints_) {
    const auto found = other.endpoints_.find(entry.first);
    void* theirs_live = found == other.endpoints_.end() ? nullptr : found->second.live;
    if (entry.second.live != theirs_live) {
      return "connection to " + entry.first.first + ":" +
             std::to_string(entry.first.second) + ": " +
             (entry.second.live ? Describe(entry.second.live) : "none") + " open for " +
             mine + ", " + (theirs_live ? other.Describe(theirs_live) : "none") +
             " for " + theirs;
    }
  }
  // The loop above misses endpoints known to the other side alone. With the roles swapped that
  // loop finds one, so the call goes no deeper.
  for (const auto& entry : other.endpoints_) {
    if (entry.second.live != nullptr && endpoints_.count(entry.first) == 0) {
      return other.Difference(*this, theirs, mine);
    }
  }
  return std::string();
}

std::string ScriptedNetwork::Describe(void* handle) const {
  if (handle == nullptr) return "the null handle";
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  const auto owner = endpoint_of_.find(handle);
  if (owner == endpoint_of_.end()) return std::string(text) + " (never given out)";
  return std::string(text) + " (" + owner->second.first + ":" +
         std::to_string(owner->second.second) + ")";
}

}  // namespace fuzz
}  // namespace tcpmsg
