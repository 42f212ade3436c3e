#include "tests/stress/stress_host.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "link/vexlink.h"

// What LeakSanitizer must not count: the driver never frees its station
// records and their unread messages, and the link library keeps its service
// for the life of the process; both become unreachable, not lost by
// mistake, once an unload unmaps the module that pointed to them. The
// records and the service come from calls made through StressHost; the
// messages from the link library's I/O thread, inside the driver's
// reception callback. A member that ends in its call into the driver is a
// tail call, absent from the stack, so its caller, the sequence runner, is
// named too. The same code runs leak-checked in the tests that never
// unload.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:tcpmsg::test::StressHost::\n"
         "leak:tcpmsg::test::SequenceRunner::\n"
         "leak:HandTCPIntsExt\n";
}

namespace tcpmsg {
namespace test {
namespace {

std::mutex g_line_fault_mu;
std::string g_line_fault;  // guarded by g_line_fault_mu

// The sink's and the tap's counters live as long as the process: a driver
// left open by an unload without a close keeps tracing into them after the
// StressHost has gone.
std::atomic<uint64_t> g_sink_lines{0};
std::atomic<uint64_t> g_tap_lines{0};

// A trace line as a sink or a tap receives it: a text, never empty. Any
// thread, with the library's trace lock held: touches only its counter and,
// on a fault, the fault text.
void VEXLINK_CALL CountLine(const char* line, void* context) {
  static_cast<std::atomic<uint64_t>*>(context)->fetch_add(1);
  if (line == nullptr || line[0] == '\0') {
    std::lock_guard<std::mutex> lock(g_line_fault_mu);
    if (g_line_fault.empty()) g_line_fault = "a trace line that is null or empty";
  }
}

}  // namespace

bool IsMapped(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

StressHost::StressHost(const char* driver_path, const char* link_path)
    : driver_path_(driver_path), link_path_(link_path) {}

StressHost::~StressHost() {
  while (!handles_.empty()) Unload();
}

template <typename Fn>
void StressHost::Find(const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(dlsym(handles_.front(), name));
}

std::string StressHost::Load() {
  void* handle = dlopen(driver_path_, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return why != nullptr ? why : "dlopen failed";
  }
  handles_.push_back(handle);
  if (handles_.size() > 1) return "";
  Find("UDrvOpen", &open_);
  Find("UDrvClose", &close_);
  Find("UDrvOnIdle", &on_idle_);
  Find("UDrvValidLong1", &valid_long1_);
  Find("UDrvExecuteMessage", &execute_);
  Find("UDrvGetUnsolicitedMessage", &get_unsolicited_);
  Find("UDrvProcessUnsolicitedReadMessage", &process_unsolicited_);
  Find("UDrvProcessUnsolicitedReadMessageExt", &process_unsolicited_ext_);
  Find("UDrvValidHeader", &valid_header_);
  Find("UDrvValidAddress", &valid_address_);
  Find("UDrvCompareAddress", &compare_address_);
  Find("UDrvGetHeaderAddress", &get_header_address_);
  Find("UDrvGetType", &get_type_);
  Find("UDrvReadGroupStart", &read_start_);
  Find("UDrvReadGroupFinish", &read_finish_);
  Find("UDrvWriteItemStart", &write_item_start_);
  Find("UDrvWriteGroupStart", &write_group_start_);
  Find("UDrvWriteItemFinish", &write_item_finish_);
  Find("UDrvWriteGroupFinish", &write_group_finish_);
  const void* const all[] = {
      reinterpret_cast<void*>(open_), reinterpret_cast<void*>(close_),
      reinterpret_cast<void*>(on_idle_), reinterpret_cast<void*>(valid_long1_),
      reinterpret_cast<void*>(execute_), reinterpret_cast<void*>(get_unsolicited_),
      reinterpret_cast<void*>(process_unsolicited_),
      reinterpret_cast<void*>(process_unsolicited_ext_),
      reinterpret_cast<void*>(valid_header_), reinterpret_cast<void*>(valid_address_),
      reinterpret_cast<void*>(compare_address_),
      reinterpret_cast<void*>(get_header_address_), reinterpret_cast<void*>(get_type_),
      reinterpret_cast<void*>(read_start_), reinterpret_cast<void*>(read_finish_),
      reinterpret_cast<void*>(write_item_start_),
      reinterpret_cast<void*>(write_group_start_),
      reinterpret_cast<void*>(write_item_finish_),
      reinterpret_cast<void*>(write_group_finish_)};
  for (const void* entry : all) {
    if (entry == nullptr) return "an entry point is missing";
  }
  return "";
}

void StressHost::Unload() {
  if (handles_.empty()) return;
  dlclose(handles_.back());
  handles_.pop_back();
}

int StressHost::Open(int watchdog_seconds, uint16_t reply_ms, std::string* version) {
  DriverConfig config{};
  config.ReplyTimeoutMs = reply_ms;
  config.WatchdogSeconds = watchdog_seconds;
  char text[100] = {};
  int status = -1;
  open_(0, &config, text, &status);
  *version = std::string(text, strnlen(text, sizeof text));
  return status;
}

int StressHost::Close() { return close_(); }

int StressHost::OnIdle() { return on_idle_(); }

void StressHost::Unsolicited() {
  execute_();
  get_unsolicited_();
  process_unsolicited_();
  process_unsolicited_ext_();
  valid_long1_(0);
}

int StressHost::ReadCycle(const std::string& station, std::string* shown,
                          std::string* fault) {
  const char* addresses[] = {"1", "2H"};
  int start_status = -1;
  read_start_(station.c_str(), "RX", addresses, 2, &start_status);
  DriverValue values[2];
  std::memset(values, 0x5A, sizeof values);
  int status = -1;
  const int result = read_finish_(values, 2, &status);
  shown->clear();
  if (values[0].type != kDriverValueText) {
    // Nothing written: no message, and both values left alone.
    if (values[1].type != values[0].type) *fault = "one value of two written";
    return start_status;
  }
  if (result != 1 || status != kStatusOk) {
    *fault = "a message written with result " + std::to_string(result) +
             ", status " + std::to_string(status);
  }
  const size_t n = strnlen(values[0].value, sizeof values[0].value);
  if (n == sizeof values[0].value) *fault = "a value without its terminator";
  if (values[1].type != values[0].type ||
      std::strncmp(values[0].value, values[1].value, sizeof values[0].value) != 0) {
    *fault = "the two values differ";
  }
  shown->assign(values[0].value, n);
  return start_status;
}

void StressHost::WriteCycle(const std::string& station, const std::string& header,
                            bool group, int* start_status, int* finish_status) {
  DriverValue value{};
  value.type = 1;
  *start_status = -1;
  *finish_status = -1;
  if (group) {
    const char* addresses[] = {"3"};
    write_group_start_(station.c_str(), header.c_str(), addresses, &value, 1,
                       start_status);
    write_group_finish_(finish_status);
  } else {
    write_item_start_(station.c_str(), header.c_str(), "3", &value, start_status);
    write_item_finish_(finish_status);
  }
}

int StressHost::ValidHeader(std::string* header) {
  std::string text = *header;
  text.resize(header->size() + 32);
  const int result = valid_header_(&text[0]);
  *header = text.c_str();
  return result;
}

int StressHost::ValidAddress(const std::string& header, std::string* address) {
  std::string text = *address;
  text.resize(address->size() + 32);
  const int result = valid_address_(header.c_str(), &text[0]);
  *address = text.c_str();
  return result;
}

int StressHost::CompareAddress(const std::string& a, const std::string& b) {
  return compare_address_("st", a.c_str(), "st", b.c_str());
}

int StressHost::GetHeaderAddress(const std::string& a, std::string* header,
                                 std::string* address) {
  char header_out[64] = {};
  char address_out[64] = {};
  const int result = get_header_address_("st", a.c_str(), "st", a.c_str(),
                                         header_out, address_out);
  *header = header_out;
  *address = address_out;
  return result;
}

int StressHost::GetType(const std::string& header, const std::string& address) {
  return get_type_(header.c_str(), address.c_str());
}

bool StressHost::CallLinkSetter(const char* name, bool on,
                                std::atomic<uint64_t>* lines) {
  // A reference of our own for the call: the library is the driver's.
  void* link = dlopen(link_path_, RTLD_NOW | RTLD_NOLOAD);
  if (link == nullptr) return false;
  auto setter = reinterpret_cast<void(VEXLINK_CALL*)(VexnetTraceSink, void*)>(
      dlsym(link, name));
  if (setter != nullptr) {
    setter(on ? &CountLine : nullptr, on ? lines : nullptr);
  }
  dlclose(link);
  return setter != nullptr;
}

bool StressHost::SetSink(bool on) {
  return CallLinkSetter("VEXNETSetTraceSink", on, &g_sink_lines);
}

bool StressHost::SetTap(bool on) {
  return CallLinkSetter("VEXNETSetTraceTap", on, &g_tap_lines);
}

uint64_t StressHost::sink_lines() const { return g_sink_lines.load(); }
uint64_t StressHost::tap_lines() const { return g_tap_lines.load(); }

std::string StressHost::line_fault() const {
  std::lock_guard<std::mutex> lock(g_line_fault_mu);
  return g_line_fault;
}

}  // namespace test
}  // namespace tcpmsg
