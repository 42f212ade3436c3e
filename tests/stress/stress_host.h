// The host side of the lifecycle stress: the shipped driver loaded by path
// as a host loads it, every entry point found by name, and the link library
// the driver brought along, looked at and reached by name too (its trace
// sink and tap). POSIX only.
//
// Every call into the driver or the link library goes through a member
// function, which names its allocations for LeakSanitizer (stress_host.cc).

#ifndef TCPMSG_TESTS_STRESS_STRESS_HOST_H_
#define TCPMSG_TESTS_STRESS_STRESS_HOST_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "udrv.h"

namespace tcpmsg {
namespace test {

// True while the library loaded under path is mapped, whoever holds it.
// Looks, never loads (and, being a dlclose, lets the loader unmap a module
// whose last holder has ended).
bool IsMapped(const char* path);

class StressHost {
 public:
  StressHost(const char* driver_path, const char* link_path);
  ~StressHost();  // drops every reference still taken
  StressHost(const StressHost&) = delete;
  StressHost& operator=(const StressHost&) = delete;

  // One more reference, as a host's load; "" or why it failed.
  std::string Load();
  // Drops the latest reference.
  void Unload();
  int references() const { return static_cast<int>(handles_.size()); }

  // Entry points; only while references() > 0.
  int Open(int watchdog_seconds, uint16_t reply_ms, std::string* version);
  int Close();
  int OnIdle();
  void Unsolicited();
  // Read start then finish on station; status of the start, the value the
  // finish wrote into both values (identical, or the result says why not)
  // in *shown, "" when it wrote none.
  int ReadCycle(const std::string& station, std::string* shown,
                std::string* fault);
  // Write start (item or group) then finish; the statuses in order.
  void WriteCycle(const std::string& station, const std::string& header,
                  bool group, int* start_status, int* finish_status);
  int ValidHeader(std::string* header);
  int ValidAddress(const std::string& header, std::string* address);
  int CompareAddress(const std::string& a, const std::string& b);
  int GetHeaderAddress(const std::string& a, std::string* header,
                       std::string* address);
  int GetType(const std::string& header, const std::string& address);

  // The link library's trace sink or tap: on, to a counter of the process,
  // or off. False when the library or its export is not there.
  bool SetSink(bool on);
  bool SetTap(bool on);
  // Lines the sink and the tap of this process received (any thread).
  uint64_t sink_lines() const;
  uint64_t tap_lines() const;
  // The first fault a sink or tap saw in a line ("" for none).
  std::string line_fault() const;

 private:
  template <typename Fn>
  void Find(const char* name, Fn* slot);
  bool CallLinkSetter(const char* name, bool on, std::atomic<uint64_t>* lines);

  const char* const driver_path_;
  const char* const link_path_;
  std::vector<void*> handles_;

  decltype(&::UDrvOpen) open_ = nullptr;
  decltype(&::UDrvClose) close_ = nullptr;
  decltype(&::UDrvOnIdle) on_idle_ = nullptr;
  decltype(&::UDrvExecuteMessage) execute_ = nullptr;
  decltype(&::UDrvGetUnsolicitedMessage) get_unsolicited_ = nullptr;
  decltype(&::UDrvProcessUnsolicitedReadMessage) process_unsolicited_ = nullptr;
  decltype(&::UDrvProcessUnsolicitedReadMessageExt) process_unsolicited_ext_ =
      nullptr;
  decltype(&::UDrvValidLong1) valid_long1_ = nullptr;
  decltype(&::UDrvValidHeader) valid_header_ = nullptr;
  decltype(&::UDrvValidAddress) valid_address_ = nullptr;
  decltype(&::UDrvCompareAddress) compare_address_ = nullptr;
  decltype(&::UDrvGetHeaderAddress) get_header_address_ = nullptr;
  decltype(&::UDrvGetType) get_type_ = nullptr;
  decltype(&::UDrvReadGroupStart) read_start_ = nullptr;
  decltype(&::UDrvReadGroupFinish) read_finish_ = nullptr;
  decltype(&::UDrvWriteItemStart) write_item_start_ = nullptr;
  decltype(&::UDrvWriteGroupStart) write_group_start_ = nullptr;
  decltype(&::UDrvWriteItemFinish) write_item_finish_ = nullptr;
  decltype(&::UDrvWriteGroupFinish) write_group_finish_ = nullptr;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_STRESS_STRESS_HOST_H_
