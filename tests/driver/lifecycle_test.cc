/*
 * Drives the driver's open, idle and close entries, and a few small ones, against a link double
 * that records calls and a clock moved by hand. A test makes the UDrv calls, then compares their
 * result and status with the calls and trace texts the double collected. The configuration given
 * to UDrvOpen is the state the rest depends on: its watchdog seconds become the silence limit that
 * UDrvOnIdle applies to the registered stations.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstring>

#include "driver/driver_state.h"
#include "station/registry.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

using LifecycleTest = DriverTest;

// The status starts at 99 and the version area full of 'x', so the expected 0 and "1.01" can only
// come from the call.
TEST_F(LifecycleTest, OpenAnswersVersionCopiesConfigAndPreparesLink) {
  DriverConfig config{};
  // Filled before the fields are set: with every other byte nonzero, the memcmp below also catches
  // a part of the record that the open did not copy.
  std::memset(&config, 0xA5, sizeof config);
  config.ReplyTimeoutMs = 65535;
  config.FrameGapMs = 50;
  config.WatchdogSeconds = 5;
  char version[100];
  std::memset(version, 'x', sizeof version);
  int status = 99;
  EXPECT_EQ(UDrvOpen(0xDEAD, &config, version, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(version, "1.01");
  // "1.01" and its terminator take bytes 0 to 4, so byte 5 is the first one the open must leave
  // alone.
  EXPECT_EQ(version[5], 'x');
  EXPECT_EQ(std::memcmp(&ConfigCopy(), &config, sizeof config), 0);
  EXPECT_EQ(WatchdogTimeMs(), 5000u);
  EXPECT_EQ(link().calls(), (std::vector<std::string>{
                                "Init", "SetTimeout 65535", "SetReceiver"}));
  EXPECT_EQ(link().receiver(), &HandTCPIntsExt);
  EXPECT_EQ(Traces(), std::vector<std::string>{"LIRU Vigilancia puerto 5000mS"});
}

// The limit is expected as unsigned 32 bits and the trace shows the same bits as signed, so -1
// second gives 4294966296 in one and -1000 in the other.
struct WatchdogCase {
  int32_t seconds;
  uint32_t watchdog_ms;
  const char* trace;
};

void PrintTo(const WatchdogCase& c, std::ostream* os) {
  *os << "WatchdogSeconds " << c.seconds;
}

class OpenWatchdogTest : public DriverTest,
                         public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(OpenWatchdogTest, DerivesWatchdogModulo32Bits) {
  DriverConfig config{};
  config.WatchdogSeconds = GetParam().seconds;
  int status = -1;
  UDrvOpen(0, &config, nullptr, &status);
  EXPECT_EQ(WatchdogTimeMs(), GetParam().watchdog_ms);
  EXPECT_EQ(Traces(), std::vector<std::string>{GetParam().trace});
}

// INT32_MAX * 1000 is 500 * 2^32 - 1000, which modulo 2^32 leaves the same bits as -1 second does,
// hence the same trace.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWatchdogTest,
    ::testing::Values(
        WatchdogCase{5, 5000u, "LIRU Vigilancia puerto 5000mS"},
        WatchdogCase{0, 0u, "LIRU Vigilancia puerto 0mS"},
        WatchdogCase{-1, 4294966296u, "LIRU Vigilancia puerto -1000mS"},
        // 4294968 * 1000 = 2^32 + 704
        WatchdogCase{4294968, 704u, "LIRU Vigilancia puerto 704mS"},
        WatchdogCase{INT32_MAX, static_cast<uint32_t>(INT32_MAX) * 1000u,
                     "LIRU Vigilancia puerto -1000mS"}),
    [](const ::testing::TestParamInfo<WatchdogCase>& info) {
      // googletest takes only letters, digits and underscores in a case name, and to_string(-1)
      // has a minus sign.
      return "Seconds_" + CaseName(std::to_string(info.param.seconds));
    });

TEST_F(LifecycleTest, OpenTwiceRepeatsEverythingAndKeepsStations) {
  Open();
  FindAddStation("plc");
  DriverConfig config{};
  UDrvOpen(0, &config, nullptr, nullptr);
  UDrvOpen(0, &config, nullptr, nullptr);
  EXPECT_EQ(link().CallCount("Init"), 2);
  EXPECT_EQ(link().CallCount("SetReceiver"), 2);
  EXPECT_EQ(StationCount(), 1u);
}

// The first open sets nonzero values, so the zeros seen afterwards must come from the open without
// a record and not from a fresh start.
TEST_F(LifecycleTest, OpenWithoutRecordUsesZeroConfiguration) {
  Open(100, 100, 100);
  int status = -1;
  EXPECT_EQ(UDrvOpen(0, nullptr, nullptr, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(WatchdogTimeMs(), 0u);
  EXPECT_EQ(ConfiguredReplyTimeoutMs(), 0u);
}

TEST_F(LifecycleTest, CloseDisconnectsThenShutsDownAndPassesResultOn) {
  Open();
  int status = 0;
  UDrvReadGroupStart("a", "RX", nullptr, 0, &status);
  UDrvReadGroupStart("b", "RX", nullptr, 0, &status);
  link().ClearCalls();
  EXPECT_EQ(UDrvClose(), 7);  // the double's shutdown answer
  const std::vector<std::string> calls = link().calls();
  ASSERT_EQ(calls.size(), 3u);
  // rfind at position 0 asks whether the text starts with the word. What follows it is not
  // compared, so the two stations may be dropped in either order.
  EXPECT_EQ(calls[0].rfind("Disconnect", 0), 0u);
  EXPECT_EQ(calls[1].rfind("Disconnect", 0), 0u);
  EXPECT_EQ(calls[2], "Shutdown");
  EXPECT_TRUE(Traces().empty());
}

TEST_F(LifecycleTest, CloseWithEmptyRegistryOnlyShutsDown) {
  EXPECT_EQ(UDrvClose(), 7);
  EXPECT_EQ(link().calls(), std::vector<std::string>{"Shutdown"});
}

// Silence must exceed the limit: with 2 s, 2000 ms drops nothing and 2001 ms drops both. The
// result is 2 both times, because a dropped station stays registered.
TEST_F(LifecycleTest, OnIdleSweepsWithWatchdogAndCountsStations) {
  Open(1000, 50, 2);
  int status = 0;
  UDrvReadGroupStart("a", "RX", nullptr, 0, &status);
  UDrvReadGroupStart("b", "RX", nullptr, 0, &status);
  test_clock::Advance(2000);
  link().ClearCalls();
  EXPECT_EQ(UDrvOnIdle(), 2);
  EXPECT_TRUE(link().disconnected().empty());
  test_clock::Advance(1);
  EXPECT_EQ(UDrvOnIdle(), 2);
  EXPECT_EQ(link().disconnected().size(), 2u);
  EXPECT_EQ(Traces(), (std::vector<std::string>{"VEXNETDisconnect 2001",
                                                "VEXNETDisconnect 2001"}));
}

// Zero and negative values answer 1 and positive ones 0, tried at both ends of the int range.
TEST_F(LifecycleTest, ValidLong1) {
  for (int v : {0, -1, INT_MIN}) EXPECT_EQ(UDrvValidLong1(v), 1) << v;
  for (int v : {1, INT_MAX}) EXPECT_EQ(UDrvValidLong1(v), 0) << v;
}

TEST_F(LifecycleTest, UnsolicitedEntriesTraceTheirNames) {
  EXPECT_EQ(UDrvExecuteMessage(), 0);
  EXPECT_EQ(UDrvGetUnsolicitedMessage(), 1);
  EXPECT_EQ(UDrvProcessUnsolicitedReadMessage(), 1);
  EXPECT_EQ(UDrvProcessUnsolicitedReadMessageExt(), 1);
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "UDrvExecuteMessage", "UDrvGetUnsolicitedMessage",
                          "UDrvProcessUnsolicitedReadMessage",
                          "UDrvProcessUnsolicitedReadMessageExt"}));
  EXPECT_TRUE(link().calls().empty());
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
