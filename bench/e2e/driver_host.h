// A host's calls on the driver loaded by path (tools/host/driver_library.h),
// shared by the loopback benchmarks: every station is named "host:port",
// read with the header "RX" and one address, and a value takes the
// presentation of one message.

#ifndef TCPMSG_BENCH_E2E_DRIVER_HOST_H_
#define TCPMSG_BENCH_E2E_DRIVER_HOST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/driver_library.h"
#include "udrv.h"

namespace tcpmsg_bench {

// Presentations are cut to this many characters.
constexpr size_t kPresentationMax = 80;

// The station names of listeners on 127.0.0.1 at ports.
std::vector<std::string> LoopbackStationNames(const std::vector<int>& ports);

// Reads stations by index, all on the host's thread. Neither api nor names
// is copied; both must outlive the host.
class DriverHost {
 public:
  DriverHost(const tcpmsg_tools::DriverApi& api,
             const std::vector<std::string>& names)
      : api_(api), names_(names) {}

  // A read start; false when the station is not connected.
  bool Start(int station);

  // A read finish on the station of the latest start: the presentation it
  // delivered (valid until the next call), or null when nothing was queued.
  const char* Finish();

 private:
  const tcpmsg_tools::DriverApi& api_;
  const std::vector<std::string>& names_;
  DriverValue value_{};
};

// An operation of the link library the driver loaded (found in the loaded
// driver's scope: the driver, then the libraries it needs), or null. The
// benchmark's own exported definitions are not part of that scope, so this
// finds the library's one behind a tap of the same name.
void* FindLinkOperation(const std::string& driver_path, const char* name);

// Passes of read starts until every station is connected, for at most
// limit_seconds. False with a reason when some stay unconnected.
bool ConnectAll(const tcpmsg_tools::DriverApi& api,
                const std::vector<std::string>& names, double limit_seconds,
                double* seconds, int* passes, std::string* error);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_DRIVER_HOST_H_
