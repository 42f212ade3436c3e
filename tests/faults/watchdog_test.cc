// The port watchdog against the real link library on loopback: a station
// that accepts and then says nothing, and a station whose messages wait
// unread. The driver's watchdog reads the hand-driven test clock; the link
// library keeps real time for its own connect timeout.

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "driver/cycle_state.h"
#include "platform/test_clock.h"
#include "station/registry.h"
#include "tests/faults/station_farm.h"
#include "tests/faults/trace_capture.h"
#include "tests/support/driver_reset.h"
#include "tests/support/host_probe.h"
#include "udrv.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

constexpr int kWaitMs = 20000;
constexpr uint32_t kConnectedAt = 100000;  // test clock when connecting
constexpr int kWatchdogSeconds = 5;

struct WatchdogCase {
  const char* name;
  uint32_t talk_at;          // ms after connecting: one block arrives and is
                             // read at once; 0: never
  uint32_t check_at;         // ms after connecting: the watchdog runs
  bool through_read_start;   // in a read start's connect, not UDrvOnIdle
  bool dropped;
};

void PrintTo(const WatchdogCase& c, std::ostream* os) {
  *os << c.name;
}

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
    Taken taken;
    ASSERT_TRUE(FinishOnce(&taken));
    EXPECT_EQ(taken.joined, "alive;");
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
    NameAfter(&WatchdogCase::name));

// A station whose messages wait unread is not silent, however long the host
// takes to read them: the host is behind, not the station. The link library
// may stop reading such a connection until the host catches up (a low limit
// of pending blocks is set for that), and closing it then would lose what
// the kernel still holds. Once the backlog is read and the station stays
// silent past the watchdog time, the connection is dropped.
class BacklogWatchdogTest : public ::testing::Test {
 protected:
  static constexpr int kMessages = 400;
  static constexpr uint32_t kWatchdogMs = 2000;

  void SetUp() override {
    ResetDriverForTest();
    test_clock::Set(kConnectedAt);
  }
  void TearDown() override {
    UDrvClose();
    if (variable_ != nullptr) unsetenv(variable_);
    ResetDriverForTest();
  }

  // Opens the driver with one limit of the link library lowered: the
  // library reads its limits when the driver starts it.
  void Open(const char* variable, const char* value) {
    variable_ = variable;
    setenv(variable, value, 1);
    DriverConfig config{};
    config.ReplyTimeoutMs = 2000;
    config.WatchdogSeconds = kWatchdogMs / 1000;
    int status = -1;
    UDrvOpen(0, &config, nullptr, &status);
  }

  // The link library's pause lines so far.
  static std::vector<std::string> PausedLines(const TraceCapture& trace) {
    std::vector<std::string> lines;
    for (const std::string& t : trace.texts()) {
      if (t.compare(0, 19, "vexlink connection ") == 0 &&
          t.find(" paused (") != std::string::npos) {
        lines.push_back(t);
      }
    }
    return lines;
  }

  const char* variable_ = nullptr;

  // 4 KiB each, 1.6 MB in all: however the kernel joins them, far more
  // than 9 reads of at most 64 KiB, so the limit of 8 texts is reached.
  static std::string Message(int k) {
    const std::string head = "m" + std::to_string(k) + ";";
    return head + std::string(4096 - head.size(), '.');
  }
  static std::string Stream(int messages) {
    std::string stream;
    for (int k = 0; k < messages; ++k) stream += Message(k);
    return stream;
  }

  // Read finishes on the current station until the bytes of the first
  // `messages` messages of the stream were taken; false after kWaitMs.
  static bool TakeStream(const StationFarm& farm, int messages, Taken* taken) {
    const size_t bytes = Stream(messages).size();
    return farm.WaitUntil(
        [&] {
          while (FinishOnce(taken)) {
          }
          return taken->joined.size() >= bytes;
        },
        kWaitMs);
  }
};

TEST_F(BacklogWatchdogTest, BacklogIsKeptHoweverLongTheHostTakes) {
  Open("VEXLINK_MAX_PENDING_BLOCKS", "8");
  StationFarm farm(1);
  StationFarm::Behaviour talk;
  talk.stream_count = kMessages;
  talk.stream = &Message;
  farm.SetBehaviour(0, talk);
  TraceCapture trace;
  ASSERT_EQ(ReadStart(farm.name(0)), 0);
  // The link library really stops reading: it says so, and the driver holds
  // no more than the limit's texts (8, and the one that went over); the
  // rest of the stream waits in the kernel, or in the station.
  ASSERT_TRUE(
      farm.WaitUntil([&] { return !PausedLines(trace).empty(); }, kWaitMs));
  const std::string paused = PausedLines(trace).front();
  EXPECT_NE(paused.find(" paused (9 blocks held, "), std::string::npos) << paused;
  EXPECT_EQ(QueueLength(CurrentStation()), 9u);

  // Two days without a read: idle calls and the station's own read starts.
  for (int hour = 1; hour <= 48; ++hour) {
    test_clock::Advance(3600000);
    UDrvOnIdle();
    ASSERT_EQ(ReadStart(farm.name(0)), 0) << "hour " << hour;
  }
  EXPECT_EQ(trace.CountStartingWith("VEXNETDisconnect"), 0);
  EXPECT_EQ(farm.ended(0), 0);

  // The host catches up; nothing the station sent is lost. The clock
  // stands still meanwhile, as for a host that reads flat out.
  Taken taken;
  ASSERT_TRUE(TakeStream(farm, kMessages, &taken));
  EXPECT_EQ(taken.joined, Stream(kMessages));
  EXPECT_TRUE(Consecutive(taken.numbers));
  EXPECT_EQ(taken.bad_presentations, 0);

  // Silence counts from the moment the backlog was read.
  test_clock::Advance(kWatchdogMs);
  UDrvOnIdle();
  EXPECT_EQ(trace.CountStartingWith("VEXNETDisconnect"), 0);
  test_clock::Advance(1);
  UDrvOnIdle();
  EXPECT_TRUE(trace.Has("VEXNETDisconnect " + std::to_string(kWatchdogMs + 1)));
  EXPECT_TRUE(farm.WaitUntil([&] { return farm.ended(0) == 1; }, kWaitMs));
}

// Over the total limit every connection that delivers pauses, also one
// whose station has nothing else queued. Kept paused with its queue read, it
// would look silent to the watchdog while the kernel holds its data; the
// link library therefore lets a connection that holds nothing read again.
TEST_F(BacklogWatchdogTest, TotalLimitNeverHoldsBackAStationWithAnEmptyQueue) {
  Open("VEXLINK_MAX_TOTAL_BYTES", "65536");
  StationFarm farm(2);
  StationFarm::Behaviour flood;
  flood.stream_count = 40;  // 160 KiB, unread for now
  flood.stream = &Message;
  farm.SetBehaviour(0, flood);
  TraceCapture trace;
  ASSERT_EQ(ReadStartConnected(farm.name(0)), 0);
  CStationData* const flooder = CurrentStation();
  ASSERT_TRUE(
      farm.WaitUntil([&] { return !PausedLines(trace).empty(); }, kWaitMs));

  ASSERT_EQ(ReadStartConnected(farm.name(1)), 0);
  CStationData* const quiet = CurrentStation();
  ASSERT_TRUE(farm.WaitUntil([&] { return farm.accepted(1) == 1; }, kWaitMs));
  Taken taken;
  for (const char* text : {"q1;", "q2;", "q3;"}) {
    SCOPED_TRACE(text);
    const size_t paused_before = PausedLines(trace).size();
    ASSERT_EQ(farm.Send(1, text), 1);
    ASSERT_TRUE(farm.WaitUntil([&] { return QueueLength(quiet) == 1; }, kWaitMs));
    // Paused after its delivery, as the total is still over ...
    ASSERT_TRUE(farm.WaitUntil(
        [&] { return PausedLines(trace).size() > paused_before; }, kWaitMs));
    // ... and reading again once the host has taken its message.
    ASSERT_TRUE(FinishOnce(&taken));
  }
  EXPECT_EQ(taken.joined, "q1;q2;q3;");

  // The clock runs past the watchdog: the flooder has a backlog, the quiet
  // station is silent and dropped, and neither loses anything.
  test_clock::Advance(kWatchdogMs + 1);
  UDrvOnIdle();
  EXPECT_TRUE(farm.WaitUntil([&] { return farm.ended(1) == 1; }, kWaitMs));
  EXPECT_EQ(farm.ended(0), 0);
  ASSERT_EQ(ReadStart(farm.name(0)), 0);
  ASSERT_EQ(CurrentStation(), flooder);
  Taken flooded;
  ASSERT_TRUE(TakeStream(farm, 40, &flooded));
  EXPECT_EQ(flooded.joined, Stream(40));
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
