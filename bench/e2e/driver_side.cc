#include "bench/e2e/driver_side.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "bench/e2e/driver_host.h"
#include "bench/e2e/host_rounds.h"
#include "bench/e2e/proc_memory.h"
#include "bench/e2e/receiver_tap.h"
#include "bench/e2e/stopwatch.h"
#include "bench/e2e/syscall_count.h"
#include "tools/host/driver_library.h"
#include "udrv.h"

namespace tcpmsg_bench {
namespace {

using tcpmsg_tools::DriverApi;

constexpr double kConnectLimitSeconds = 300;
// Idle polls are timed for at least this long and one pass over the
// stations; their system calls are counted over at least kCountedPolls more.
constexpr double kIdleSeconds = 0.3;
constexpr uint64_t kCountedPolls = 10000;

const char* const kAddresses[] = {"1"};

// The host's calls on the stations, with the tap's totals, for
// MeasureTransfer.
class TappedDriverHost : public DriverHost {
 public:
  using DriverHost::DriverHost;

  uint64_t arrived_bytes() const { return TappedBytes(); }
  uint64_t arrived_blocks() const { return TappedBlocks(); }
};

// One idle poll of every station in turn: a read start and a read finish,
// each station connected with nothing queued. Returns how many polls found
// anything else.
uint64_t IdlePass(const DriverApi& api, const std::vector<std::string>& names) {
  uint64_t unexpected = 0;
  DriverValue value{};
  for (const std::string& name : names) {
    int start_status = -1;
    int finish_status = -1;
    const int started = api.UDrvReadGroupStart(name.c_str(), "RX", kAddresses,
                                               1, &start_status);
    const int finished = api.UDrvReadGroupFinish(&value, 1, &finish_status);
    if (started != 1 || start_status != 0 || finished != 0 ||
        finish_status != 0) {
      ++unexpected;
    }
  }
  return unexpected;
}

// Times idle passes, then counts the system calls of a few more: an active
// syscall tracepoint slows every system call down, so the two are apart.
void MeasureIdlePolls(const DriverApi& api,
                      const std::vector<std::string>& names,
                      RunResult* result) {
  const uint64_t stations = names.size();
  // The clock is read once per about 4096 polls, to stay out of the figure.
  const uint64_t passes_per_look = std::max<uint64_t>(1, 4096 / stations);
  uint64_t unexpected = 0;
  uint64_t passes = 0;
  Stopwatch watch;
  watch.Start();
  do {
    for (uint64_t i = 0; i < passes_per_look; ++i) unexpected += IdlePass(api, names);
    passes += passes_per_look;
  } while (watch.Elapsed() < kIdleSeconds);
  watch.Stop();
  result->idle_polls = passes * stations;
  result->idle_ns_per_poll =
      watch.seconds() * 1e9 / static_cast<double>(result->idle_polls);
  result->idle_cpu_ns_per_poll =
      watch.cpu_seconds() * 1e9 / static_cast<double>(result->idle_polls);

  SyscallCount syscalls;
  if (syscalls.Open()) {
    const uint64_t counted_passes = std::max<uint64_t>(1, kCountedPolls / stations);
    syscalls.Start();
    for (uint64_t i = 0; i < counted_passes; ++i) unexpected += IdlePass(api, names);
    syscalls.Stop();
    const double polls = static_cast<double>(counted_passes * stations);
    result->idle_syscalls_host = static_cast<double>(syscalls.calling_thread()) / polls;
    result->idle_syscalls_all = static_cast<double>(syscalls.all_threads()) / polls;
  }
  if (unexpected > 0) {
    result->Fail(std::to_string(unexpected) +
                 " idle polls did not find a connected, empty station");
  }
}

}  // namespace

RunResult RunDriverSide(const std::string& driver_path,
                        const StreamLayout& layout, StationsChild& stations) {
  RunResult result;
  result.ok = true;
  tcpmsg_tools::DriverLibrary driver;
  std::string error;
  if (!driver.Load(driver_path, &error)) {
    result.Fail(error);
    return result;
  }
  const auto setter = reinterpret_cast<SetReceiverFn>(
      FindLinkOperation(driver_path, "VEXNETSetReceiver"));
  if (setter == nullptr) {
    result.Fail("the link library the driver loaded has no VEXNETSetReceiver");
    return result;
  }
  SetLinkReceiverSetter(setter);
  const DriverApi& api = driver.api();
  // This worker process's own environment, read when the driver starts the
  // link library.
  if (layout.lines()) {
    setenv("VEXLINK_FRAMING", "lines", 1);
  } else {
    unsetenv("VEXLINK_FRAMING");
  }
  DriverConfig config{};
  char version[100] = {};
  int status = 0;
  api.UDrvOpen(0, &config, version, &status);
  if (!ReceiverTapped()) {
    result.Fail("the driver did not register its receiver through "
                "VEXNETSetReceiver, so its bytes cannot be counted");
    api.UDrvClose();
    return result;
  }

  const std::vector<std::string> names = LoopbackStationNames(stations.ports());
  result.resident_open_kib = ResidentKiB();
  if (!ConnectAll(api, names, kConnectLimitSeconds, &result.connect_seconds,
                  &result.connect_passes, &error)) {
    result.Fail(error);
  }
  result.resident_connected_kib = ResidentKiB();
  if (result.ok) {
    TappedDriverHost host(api, names);
    MeasureTransfer(host, layout, stations, kPresentationMax, &result);
  }
  if (result.ok) MeasureIdlePolls(api, names, &result);
  result.resident_end_kib = ResidentKiB();
  CloseStations(stations, &result);
  api.UDrvClose();
  return result;
}

}  // namespace tcpmsg_bench
