// The shipped driver loaded by path and driven through its exports, as a
// host does, for tests of loading and unloading it (POSIX only).

#ifndef TCPMSG_TESTS_E2E_LOADED_DRIVER_H_
#define TCPMSG_TESTS_E2E_LOADED_DRIVER_H_

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "udrv.h"

namespace tcpmsg {
namespace test {

// True while the library that was loaded under path is mapped, whoever
// holds it. Looks, never loads.
inline bool IsLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// One reference to the driver, as a host's LoadLibrary / dlopen takes it.
class LoadedDriver {
 public:
  explicit LoadedDriver(const char* path)
      : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    Find("UDrvOpen", &UDrvOpen);
    Find("UDrvClose", &UDrvClose);
    Find("UDrvOnIdle", &UDrvOnIdle);
    Find("UDrvExecuteMessage", &UDrvExecuteMessage);
    Find("UDrvReadGroupStart", &UDrvReadGroupStart);
    Find("UDrvReadGroupFinish", &UDrvReadGroupFinish);
    Find("UDrvValidHeader", &UDrvValidHeader);
    Find("UDrvValidAddress", &UDrvValidAddress);
  }
  // Unloads unless Unload() already did.
  ~LoadedDriver() { Unload(); }

  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  // Loaded, with every entry point found.
  bool ok() const {
    return handle_ != nullptr && UDrvOpen != nullptr && UDrvClose != nullptr &&
           UDrvOnIdle != nullptr && UDrvExecuteMessage != nullptr &&
           UDrvReadGroupStart != nullptr && UDrvReadGroupFinish != nullptr &&
           UDrvValidHeader != nullptr && UDrvValidAddress != nullptr;
  }
  const char* error() const {
    const char* why = dlerror();
    return why != nullptr ? why : "entry point missing";
  }

  // The host's unload: drops this reference.
  void Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

  // UDrvOpen with a zeroed record but for the watchdog. Returns the status.
  int Open(int32_t watchdog_seconds = 0) {
    DriverConfig config{};
    config.ReplyTimeoutMs = 2000;
    config.WatchdogSeconds = watchdog_seconds;
    char version[100] = {};
    int status = -1;
    UDrvOpen(0, &config, version, &status);
    return status;
  }

  // Read starts on station until one finds it connected, for at most
  // timeout_ms (a bound on the wait, not a measurement).
  bool Connect(const std::string& station, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    do {
      if (ReadStart(station) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // One read start on station; returns its status.
  int ReadStart(const std::string& station) {
    const char* addresses[] = {"1"};
    int status = -1;
    UDrvReadGroupStart(station.c_str(), "RX", addresses, 1, &status);
    return status;
  }

  // One read finish; the value the host received ("0001|text"), or "" when
  // no message was waiting.
  std::string ReadFinish() {
    DriverValue value{};
    int status = -1;
    if (UDrvReadGroupFinish(&value, 1, &status) != 1 || status != 0) return "";
    return std::string(value.value, strnlen(value.value, sizeof value.value));
  }

  // One read cycle.
  std::string ReadOnce(const std::string& station) {
    ReadStart(station);
    return ReadFinish();
  }

  int Close() { return UDrvClose(); }
  // A tag editor's checks, which need no open: the results.
  int ValidHeader(const std::string& header) {
    std::string text = header;
    text.resize(header.size() + 16);  // room for the canonical form
    return UDrvValidHeader(&text[0]);
  }
  int ValidAddress(const std::string& header, const std::string& address) {
    std::string text = address;
    text.resize(address.size() + 16);  // room for the canonical form
    return UDrvValidAddress(header.c_str(), &text[0]);
  }
  int OnIdle() { return UDrvOnIdle(); }
  int ExecuteMessage() { return UDrvExecuteMessage(); }

  // Read cycles until the joined texts (after the '|') hold `bytes` bytes or
  // timeout_ms passes; returns the values received, one per line.
  std::string ReadUntil(const std::string& station, size_t bytes,
                        int timeout_ms = 10000) {
    std::string values, joined;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    while (joined.size() < bytes && std::chrono::steady_clock::now() < deadline) {
      const std::string value = ReadOnce(station);
      if (value.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      values += value + "\n";
      joined += value.substr(value.find('|') + 1);
    }
    return values;
  }

 private:
  // Every call into the driver goes through a member function, which names
  // its allocations for LeakSanitizer (loaded_driver.cc).
  decltype(&::UDrvOpen) UDrvOpen = nullptr;
  decltype(&::UDrvClose) UDrvClose = nullptr;
  decltype(&::UDrvOnIdle) UDrvOnIdle = nullptr;
  decltype(&::UDrvExecuteMessage) UDrvExecuteMessage = nullptr;
  decltype(&::UDrvReadGroupStart) UDrvReadGroupStart = nullptr;
  decltype(&::UDrvReadGroupFinish) UDrvReadGroupFinish = nullptr;
  decltype(&::UDrvValidHeader) UDrvValidHeader = nullptr;
  decltype(&::UDrvValidAddress) UDrvValidAddress = nullptr;

  template <typename Fn>
  void Find(const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(dlsym(handle_, name));
  }

  void* handle_;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_E2E_LOADED_DRIVER_H_
