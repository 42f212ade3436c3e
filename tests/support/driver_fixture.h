// A fixture that gives each test a freshly loaded driver: empty registry,
// zeroed configuration, a reset link double and the test clock at 1000 ms.

#ifndef TCPMSG_TESTS_SUPPORT_DRIVER_FIXTURE_H_
#define TCPMSG_TESTS_SUPPORT_DRIVER_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/cycle_state.h"
#include "platform/test_clock.h"
#include "tests/support/driver_reset.h"
#include "tests/support/link_double.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDriverForTest();
    link().Reset();
    link().ClearCalls();
    test_clock::Set(1000);
    test_clock::SetThreadId(0);
  }
  void TearDown() override { ResetDriverForTest(); }

  static LinkDouble& link() { return LinkDouble::Instance(); }

  // Opens the driver with the given times and forgets the calls it made.
  void Open(uint16_t reply_timeout_ms = 1000, uint16_t frame_gap_ms = 50,
            int32_t watchdog_seconds = 0) {
    DriverConfig config{};
    config.ReplyTimeoutMs = reply_timeout_ms;
    config.FrameGapMs = frame_gap_ms;
    config.WatchdogSeconds = watchdog_seconds;
    char version[100];
    int status = -1;
    UDrvOpen(0, &config, version, &status);
    link().ClearCalls();
  }

  // A read start on name with header RX and no addresses; returns status.
  int ReadStart(const std::string& name, int* result = nullptr) {
    int status = -1;
    const int r = UDrvReadGroupStart(name.c_str(), "RX", nullptr, 0, &status);
    if (result != nullptr) *result = r;
    return status;
  }

  // Delivers a block to whatever handle the station holds.
  void DeliverTo(void* handle, const std::string& bytes) {
    link().Deliver(handle, bytes);
  }

  // The texts of the trace lines since the last ClearCalls().
  std::vector<std::string> Traces() const { return link().trace_texts(); }
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_SUPPORT_DRIVER_FIXTURE_H_
