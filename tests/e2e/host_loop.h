// Drives the driver's exported entry points the way a host does, for
// end-to-end tests against real stations.

#ifndef TCPMSG_TESTS_E2E_HOST_LOOP_H_
#define TCPMSG_TESTS_E2E_HOST_LOOP_H_

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "udrv.h"

namespace tcpmsg {
namespace test {

// What the host received from one station, in order.
struct Received {
  std::vector<int> numbers;
  std::string joined;  // every text, concatenated
};

// Splits a presentation "%04X|text" into its number and text.
inline bool ParsePresentation(const char* value, int* number, std::string* text) {
  const char* bar = std::strchr(value, '|');
  if (bar == nullptr) return false;
  *number = static_cast<int>(std::strtol(std::string(value, bar).c_str(), nullptr, 16));
  *text = bar + 1;
  return true;
}

// One read cycle on station. Returns true when a message was delivered and
// appends it to got.
inline bool ReadOnce(const std::string& station, Received* got, int* status_out = nullptr) {
  const char* addresses[] = {"1"};
  int status = -1;
  UDrvReadGroupStart(station.c_str(), "RX", addresses, 1, &status);
  DriverValue value{};
  const int result = UDrvReadGroupFinish(&value, 1, &status);
  if (status_out != nullptr) *status_out = status;
  if (result != 1 || status != 0) return false;
  int number = 0;
  std::string text;
  if (!ParsePresentation(value.value, &number, &text)) return false;
  got->numbers.push_back(number);
  got->joined += text;
  return true;
}

// Runs read cycles until got->joined holds at least bytes bytes, or
// timeout_ms passes. A bounded wait, not a measurement.
inline void ReadUntil(const std::string& station, size_t bytes, Received* got,
                      int timeout_ms = 10000) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got->joined.size() < bytes && std::chrono::steady_clock::now() < deadline) {
    if (!ReadOnce(station, got)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// 1, 2, ..., n?
inline bool Consecutive(const std::vector<int>& numbers, int first = 1) {
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != first + static_cast<int>(i)) return false;
  }
  return true;
}

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_E2E_HOST_LOOP_H_
