// A host's read loop that also sees what the host cannot: the exact bytes of
// each message the read finish takes.
//
// The host only ever receives a message's presentation, cut to 80 characters
// and ended by the first zero byte of the text, so "nothing lost" cannot be
// proved from the values alone. Fault tests therefore link the driver's
// objects and, right before each read finish, copy the head of the current
// station's queue under RegistryMutex(): only the host thread removes
// messages, so that head is exactly what the finish then delivers and
// removes. Each value the finish writes is checked against the presentation
// computed here from those bytes.

#ifndef TCPMSG_TESTS_SUPPORT_HOST_PROBE_H_
#define TCPMSG_TESTS_SUPPORT_HOST_PROBE_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/cycle_state.h"
#include "station/registry.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {

// "%04X|%s" of number and text, the text ending at its first zero byte, cut
// to 80 characters: written here from the definition, not from the driver.
inline std::string Presentation(uint32_t number, const std::string& text) {
  char head[16];
  std::snprintf(head, sizeof head, "%04X|", static_cast<unsigned>(number));
  std::string out = head + text.substr(0, text.find('\0'));
  if (out.size() > 80) out.resize(80);
  return out;
}

// What one station's messages came to, as taken by read finishes.
struct Taken {
  std::vector<uint32_t> numbers;
  std::string joined;            // the exact bytes of every text, in order
  int messages = 0;
  int bad_presentations = 0;     // values that differ from Presentation()
  int textless = 0;              // messages whose text could not be had
  std::string first_bad;         // the first such value, for the report
};

// The number of messages waiting in station's queue.
inline size_t QueueLength(const CStationData* station) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return station->queue.size();
}

// One read finish on the current station with a group of `values` values.
// Returns true when it delivered a message, and adds that message to taken.
inline bool FinishOnce(Taken* taken, int values = 1) {
  CStationData* station = CurrentStation();
  if (station == nullptr) return false;
  uint32_t number = 0;
  std::string text;
  bool has_text = false;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (station->queue.empty()) return false;
    const CMsg& head = *station->queue.front();
    number = head.number();
    has_text = head.has_text();
    if (has_text) {
      text.assign(reinterpret_cast<const char*>(head.text()),
                  static_cast<size_t>(head.length()));
    }
  }
  std::vector<DriverValue> group(static_cast<size_t>(values));
  int status = -1;
  const int result = UDrvReadGroupFinish(group.data(), values, &status);
  if (result != 1 || status != 0) {
    ++taken->bad_presentations;
    return false;
  }
  const std::string want = Presentation(number, text);
  for (const DriverValue& v : group) {
    if (v.type != kDriverValueText || want != v.value) {
      if (taken->bad_presentations++ == 0) taken->first_bad = v.value;
    }
  }
  taken->numbers.push_back(number);
  taken->joined += text;
  ++taken->messages;
  if (!has_text) ++taken->textless;
  return true;
}

// A read start on name (header RX, one address). Returns the status.
inline int ReadStart(const std::string& name) {
  const char* addresses[] = {"1"};
  int status = -1;
  UDrvReadGroupStart(name.c_str(), "RX", addresses, 1, &status);
  return status;
}

// A read start on a station that is up: the link library waits at most
// 50 ms for a connect and goes on in the background, so on a loaded machine
// the first read starts may still report 10. Repeats while they do, for at
// most timeout_ms. Returns the last status.
inline int ReadStartConnected(const std::string& name, int timeout_ms = 10000) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = ReadStart(name);
  while (status == 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    status = ReadStart(name);
  }
  return status;
}

// A read start, then finishes until the queue is empty. Returns the number
// of messages taken.
inline int Drain(const std::string& name, Taken* taken) {
  ReadStart(name);
  int n = 0;
  while (FinishOnce(taken)) ++n;
  return n;
}

// 1, 2, ..., n with no gap?
inline bool Consecutive(const std::vector<uint32_t>& numbers, uint32_t first = 1) {
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != first + static_cast<uint32_t>(i)) return false;
  }
  return true;
}

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_SUPPORT_HOST_PROBE_H_
