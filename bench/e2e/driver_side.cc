#include "bench/e2e/driver_side.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include "bench/e2e/host_rounds.h"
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
// Presentations are cut to this many characters.
constexpr size_t kPresentationMax = 80;

const char* const kAddresses[] = {"1"};

// The host's calls on the stations, for MeasureTransfer.
class DriverHost {
 public:
  DriverHost(const DriverApi& api, const std::vector<std::string>& names)
      : api_(api), names_(names) {}

  bool Start(int station) {
    int status = -1;
    const int result = api_.UDrvReadGroupStart(
        names_[static_cast<size_t>(station)].c_str(), "RX", kAddresses, 1,
        &status);
    return result == 1 && status == kStatusOk;
  }

  const char* Finish() {
    int status = -1;
    const int result = api_.UDrvReadGroupFinish(&value_, 1, &status);
    return result == 1 && status == kStatusOk ? value_.value : nullptr;
  }

  uint64_t arrived_bytes() const { return TappedBytes(); }
  uint64_t arrived_blocks() const { return TappedBlocks(); }

 private:
  const DriverApi& api_;
  const std::vector<std::string>& names_;
  DriverValue value_{};
};

// The link library's VEXNETSetReceiver, looked up in the scope of the
// loaded driver (the driver, then the libraries it needs), which the
// executable's own definition is not part of.
SetReceiverFn FindLinkReceiverSetter(const std::string& driver_path) {
  const std::string by_path = driver_path.find('/') == std::string::npos
                                  ? "./" + driver_path
                                  : driver_path;
  void* driver = dlopen(by_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (driver == nullptr) return nullptr;
  return reinterpret_cast<SetReceiverFn>(dlsym(driver, "VEXNETSetReceiver"));
}

// Passes of read starts until every station is connected.
void ConnectAll(const DriverApi& api, const std::vector<std::string>& names,
                RunResult* result) {
  std::vector<bool> connected(names.size(), false);
  size_t missing = names.size();
  Stopwatch watch;
  watch.Start();
  int passes = 0;
  while (missing > 0) {
    ++passes;
    for (size_t i = 0; i < names.size(); ++i) {
      if (connected[i]) continue;
      int status = -1;
      if (api.UDrvReadGroupStart(names[i].c_str(), "RX", kAddresses, 1,
                                 &status) == 1 &&
          status == kStatusOk) {
        connected[i] = true;
        --missing;
      }
    }
    if (missing > 0 && watch.Elapsed() > kConnectLimitSeconds) {
      return result->Fail(std::to_string(missing) +
                          " stations still not connected after " +
                          std::to_string(passes) + " passes");
    }
  }
  watch.Stop();
  result->connect_seconds = watch.seconds();
  result->connect_passes = passes;
}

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
  const SetReceiverFn setter = FindLinkReceiverSetter(driver_path);
  if (setter == nullptr) {
    result.Fail("the link library the driver loaded has no VEXNETSetReceiver");
    return result;
  }
  SetLinkReceiverSetter(setter);
  const DriverApi& api = driver.api();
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

  std::vector<std::string> names;
  for (int port : stations.ports()) {
    names.push_back("127.0.0.1:" + std::to_string(port));
  }
  ConnectAll(api, names, &result);
  if (result.ok) {
    DriverHost host(api, names);
    MeasureTransfer(host, layout, stations, kPresentationMax, &result);
  }
  if (result.ok) MeasureIdlePolls(api, names, &result);
  CloseStations(stations, &result);
  api.UDrvClose();
  return result;
}

}  // namespace tcpmsg_bench
