// A station that accepts and then says nothing, against the real link
// library on loopback. The driver's watchdog reads the hand-driven test
// clock; the link library keeps real time for its own connect timeout.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "driver/cycle_state.h"
#include "platform/test_clock.h"
#include "station/registry.h"
#include "tests/faults/station_farm.h"
#include "tests/faults/trace_capture.h"
#include "tests/support/driver_reset.h"
#include "tests/support/host_probe.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {
namespace {

constexpr int kWaitMs = 20000;
constexpr uint32_t kConnectedAt = 100000;  // test clock when connecting
constexpr int kWatchdogSeconds = 5;

struct WatchdogCase {
  const char* name;
  uint32_t talk_at;          // ms after connecting: one block arrives; 0: never
  uint32_t check_at;         // ms after connecting: the watchdog runs
  bool through_read_start;   // in a read start's connect, not UDrvOnIdle
  bool dropped;
};

class WatchdogTest : public ::testing::TestWithParam<WatchdogCase> {
 protected:
  void SetUp() override {
    ResetDriverForTest();
    test_clock::Set(kConnectedAt);
    DriverConfig config{};
    config.ReplyTimeoutMs = 2000;
    config.WatchdogSeconds = kWatchdogSeconds;
    int status = -1;
    UDrvOpen(0, &config, nullptr, &status);
  }
  void TearDown() override {
    UDrvClose();
    ResetDriverForTest();
  }

  static bool Connected() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return CurrentStation() != nullptr && CurrentStation()->connection != nullptr;
  }
};

TEST_P(WatchdogTest, SilentConnectionIsDroppedAndMadeAgain) {
  const WatchdogCase& c = GetParam();
  StationFarm farm(1);  // accepts, never sends unless told
  TraceCapture trace;
  ASSERT_EQ(ReadStartConnected(farm.name(0)), 0);
  ASSERT_TRUE(farm.WaitUntil([&] { return farm.accepted(0) == 1; }, kWaitMs));

  if (c.talk_at != 0) {
    test_clock::Set(kConnectedAt + c.talk_at);
    ASSERT_EQ(farm.Send(0, "alive;"), 1);
    ASSERT_TRUE(farm.WaitUntil(
        [&] { return QueueLength(CurrentStation()) == 1; }, kWaitMs));
  }
  test_clock::Set(kConnectedAt + c.check_at);
  if (c.through_read_start) {
    EXPECT_EQ(ReadStart(farm.name(0)), c.dropped ? kStatusNotConnected : 0);
  } else {
    UDrvOnIdle();
  }

  const uint32_t silence = c.check_at - c.talk_at;
  const std::string line = "VEXNETDisconnect " + std::to_string(silence);
  if (!c.dropped) {
    EXPECT_EQ(trace.CountStartingWith("VEXNETDisconnect"), 0);
    EXPECT_TRUE(Connected());
    EXPECT_EQ(farm.ended(0), 0);
    return;
  }
  EXPECT_TRUE(trace.Has(line)) << "no line \"" << line << "\"";
  EXPECT_FALSE(Connected());
  // The station sees the connection closed ...
  EXPECT_TRUE(farm.WaitUntil([&] { return farm.ended(0) == 1; }, kWaitMs));
  // ... and the next read start makes a new one.
  EXPECT_EQ(ReadStartConnected(farm.name(0)), 0);
  EXPECT_TRUE(farm.WaitUntil([&] { return farm.accepted(0) == 2; }, kWaitMs));
  // Whatever the station said before is still there to be read.
  Taken taken;
  Drain(farm.name(0), &taken);
  EXPECT_EQ(taken.joined, c.talk_at != 0 ? "alive;" : "");
}

const uint32_t kLimit = kWatchdogSeconds * 1000;

INSTANTIATE_TEST_SUITE_P(
    Silence, WatchdogTest,
    ::testing::Values(
        WatchdogCase{"SilentUpToTheLimitIsKept", 0, kLimit, false, false},
        WatchdogCase{"SilentPastTheLimitIsDroppedByIdle", 0, kLimit + 1, false, true},
        WatchdogCase{"SilentPastTheLimitIsDroppedByReadStart", 0, kLimit + 1, true, true},
        WatchdogCase{"TalkingRestartsTheSilence", 4000, 4000 + kLimit, false, false},
        WatchdogCase{"SilentPastTheLimitAfterTalking", 4000, 4001 + kLimit, false, true}),
    [](const ::testing::TestParamInfo<WatchdogCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace test
}  // namespace tcpmsg
