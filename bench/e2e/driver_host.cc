/*
 * Plays the host's part against a loaded driver: ConnectAll repeats read starts until every
 * station is connected, and DriverHost then reads one station at a time with Start followed by
 * Finish. A call counts as successful only when it returns 1 and also sets the status to
 * kStatusOk.
 */
#include "bench/e2e/driver_host.h"

#include <dlfcn.h>

#include "bench/e2e/stopwatch.h"

namespace tcpmsg_bench {
namespace {

const char* const kAddresses[] = {"1"};

}  // namespace

std::vector<std::string> LoopbackStationNames(const std::vector<int>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (int port : ports) names.push_back("127.0.0.1:" + std::to_string(port));
  return names;
}

bool DriverHost::Start(int station) {
  int status = -1;
  const int result =
      api_.UDrvReadGroupStart(names_[static_cast<size_t>(station)].c_str(),
                              "RX", kAddresses, 1, &status);
  return result == 1 && status == kStatusOk;
}

const char* DriverHost::Finish() {
  int status = -1;
  const int result = api_.UDrvReadGroupFinish(&value_, 1, &status);
  return result == 1 && status == kStatusOk ? value_.value : nullptr;
}

void* FindLinkOperation(const std::string& driver_path, const char* name) {
  // dlopen searches the library path for a name without a slash, so "libtcpmsg.so" becomes
  // "./libtcpmsg.so" to mean the file in the current directory.
  const std::string by_path = driver_path.find('/') == std::string::npos
                                  ? "./" + driver_path
                                  : driver_path;
  // RTLD_NOLOAD yields a handle only for a library already in the process, so the driver must be
  // loaded first.
  void* driver = dlopen(by_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (driver == nullptr) return nullptr;
  return dlsym(driver, name);
}

bool ConnectAll(const tcpmsg_tools::DriverApi& api,
                const std::vector<std::string>& names, double limit_seconds,
                double* seconds, int* passes, std::string* error) {
  std::vector<bool> connected(names.size(), false);
  size_t missing = names.size();
  Stopwatch watch;
  watch.Start();
  *passes = 0;
  while (missing > 0) {
    ++*passes;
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
    // Checked only after a full pass, so a slow pass can overrun the limit. On failure passes is
    // set but seconds is not.
    if (missing > 0 && watch.Elapsed() > limit_seconds) {
      *error = std::to_string(missing) +
               " stations still not connected after " +
               std::to_string(*passes) + " passes";
      return false;
    }
  }
  watch.Stop();
  *seconds = watch.seconds();
  return true;
}

}  // namespace tcpmsg_bench
