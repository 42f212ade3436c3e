// The shipped driver and link library against a station that never answers
// a connect: the host's calls come back at once with status 10, and the
// link library makes no connect attempt within its retry delay.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/link/figure.h"
#include "tests/link/loopback_server.h"
#include "tests/link/trace_lines.h"
#include "tests/support/blackhole_listener.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;

constexpr int kStatusNotConnected = 10;

// The delay of a "failed (...), next try in <ms> ms" line; -1 for none.
int NextTryMs(const std::string& line) {
  const std::string mark = ", next try in ";
  const std::size_t at = line.find(mark);
  if (at == std::string::npos) return -1;
  return std::atoi(line.c_str() + at + mark.size());
}

::testing::AssertionResult InRange(int value, int low, int high) {
  if (value >= low && value <= high) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << value << " is not within " << low << ".." << high;
}

class DriverBlackholeTest : public ::testing::Test {
 protected:
  void Open(std::uint16_t reply_timeout_ms) {
    DriverConfig config{};
    config.ReplyTimeoutMs = reply_timeout_ms;
    char version[100] = {};
    int status = -1;
    ASSERT_EQ(1, UDrvOpen(0, &config, version, &status));
    opened_ = true;
  }

  void TearDown() override {
    if (opened_) UDrvClose();
  }

  // A read start on station; its status, and how long it took.
  static int ReadStart(const std::string& station, Stopwatch::duration* took) {
    const char* addresses[] = {"1"};
    int status = -1;
    const auto start = Stopwatch::now();
    UDrvReadGroupStart(station.c_str(), "RX", addresses, 1, &status);
    if (took != nullptr) *took = Stopwatch::now() - start;
    return status;
  }

  static std::string Station(const BlackholeListener& blackhole) {
    return "127.0.0.1:" + std::to_string(blackhole.port());
  }

  TraceLines trace_;
  bool opened_ = false;
};

TEST_F(DriverBlackholeTest, ReadStartReturnsAtOnceWithStatus10) {
  BlackholeListener blackhole;
  if (!blackhole.ok()) GTEST_SKIP() << "this system answers every connect";
  Open(10000);

  Stopwatch::duration took{};
  EXPECT_EQ(kStatusNotConnected, ReadStart(Station(blackhole), &took));
  Figure("read_start_blackhole", took);
  EXPECT_LT(took, kNoWait);

  DriverValue value{};
  int status = -1;
  const auto finish = Stopwatch::now();
  UDrvReadGroupFinish(&value, 1, &status);
  EXPECT_EQ(kStatusNotConnected, status);
  EXPECT_LT(Stopwatch::now() - finish, kNoWait);

  // The connect is still under way; closing does not wait for it.
  const auto close = Stopwatch::now();
  UDrvClose();
  opened_ = false;
  Figure("close_with_connect_under_way", Stopwatch::now() - close);
  EXPECT_LT(Stopwatch::now() - close, kNoWait);
}

TEST_F(DriverBlackholeTest, ReadStartsWithinTheRetryDelayMakeNoAttempt) {
  BlackholeListener blackhole;
  if (!blackhole.ok()) GTEST_SKIP() << "this system answers every connect";
  Open(300);  // each attempt gives up after 300 ms, then waits 1 s +-20%
  const std::string failed =
      "vexlink connect " + Station(blackhole) + " failed (timed out)";

  EXPECT_EQ(kStatusNotConnected, ReadStart(Station(blackhole), nullptr));
  EXPECT_TRUE(InRange(NextTryMs(trace_.WaitFor(failed)), 800, 1200));
  const auto first_failure = Stopwatch::now();

  // Well within the delay: every read start answers at once, and none
  // starts an attempt.
  Stopwatch::duration longest{};
  while (Stopwatch::now() - first_failure < milliseconds(400)) {
    Stopwatch::duration took{};
    EXPECT_EQ(kStatusNotConnected, ReadStart(Station(blackhole), &took));
    longest = std::max(longest, took);
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_LT(longest, kNoWait);
  EXPECT_EQ(1, trace_.Count(failed));

  // After the delay the next read start tries again.
  std::string second;
  while (second.empty() && Stopwatch::now() - first_failure < milliseconds(10000)) {
    ReadStart(Station(blackhole), nullptr);
    if (trace_.Count(failed) >= 2) second = trace_.WaitFor(failed, 2);
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(InRange(NextTryMs(second), 1600, 2400));
  EXPECT_GE(Stopwatch::now() - first_failure, milliseconds(800));
}

// 200 stations that never answer and one that talks, read in turn as a
// host polls them. The first pass gives every station its first attempt,
// which may wait 50 ms each; from then on, for 30 s, every retry goes on in
// the background, so the talking station is read at least every 500 ms.
// The gap is measured as the time spent inside the driver's calls between
// two reads of the talking station: what the driver makes the host wait,
// not what a loaded machine takes from the test's thread (the wall-clock
// gap is a figure).
TEST_F(DriverBlackholeTest, DeadStationsDoNotStarveATalkingOne) {
  constexpr int kDead = 200;
  // Each listener waits a moment to see its queue full: made ten at a time.
  std::vector<std::unique_ptr<BlackholeListener>> dead(kDead);
  {
    std::vector<std::thread> makers;
    for (int t = 0; t < 10; ++t) {
      makers.emplace_back([&dead, t] {
        for (int i = t; i < kDead; i += 10) {
          dead[i] = std::make_unique<BlackholeListener>();
        }
      });
    }
    for (std::thread& maker : makers) maker.join();
  }
  for (const auto& listener : dead) {
    if (!listener->ok()) GTEST_SKIP() << "no blackhole listener here";
  }
  LoopbackServer talker;
  const std::string talking = "127.0.0.1:" + std::to_string(talker.port());
  // Untraced, as a host runs: the driver's lines for every read would be
  // the test's own cost.
  VEXNETSetTraceSink(nullptr, nullptr);
  Open(1000);

  auto read = [](const std::string& station, Stopwatch::duration* in_driver) {
    Stopwatch::duration took{};
    const int status = ReadStart(station, &took);
    *in_driver += took;
    if (status != 0) return false;
    DriverValue value{};
    int finish_status = -1;
    const auto start = Stopwatch::now();
    UDrvReadGroupFinish(&value, 1, &finish_status);
    *in_driver += Stopwatch::now() - start;
    return finish_status == 0 && value.type == kDriverValueText &&
           value.value[0] != '\0';
  };

  // First pass: every station's first attempt.
  Stopwatch::duration ignored{};
  for (int tries = 0; tries < 500 && !read(talking, &ignored); ++tries) {
    talker.Send(0, "hello\n");
    std::this_thread::sleep_for(milliseconds(10));
  }
  for (const auto& station : dead) read(Station(*station), &ignored);

  Stopwatch::duration longest_in_driver{};
  Stopwatch::duration longest_wall{};
  int messages = 0;
  int rounds = 0;
  const auto begin = Stopwatch::now();
  auto last_talk = Stopwatch::now();
  while (Stopwatch::now() - begin < std::chrono::seconds(30)) {
    Stopwatch::duration in_driver{};
    for (const auto& station : dead) read(Station(*station), &in_driver);
    talker.Send(0, "tick\n");
    if (read(talking, &in_driver)) ++messages;
    longest_in_driver = std::max(longest_in_driver, in_driver);
    longest_wall = std::max(longest_wall, Stopwatch::now() - last_talk);
    last_talk = Stopwatch::now();
    ++rounds;
    std::this_thread::sleep_for(milliseconds(10));
  }
  Figure("talking_station_longest_gap_in_driver", longest_in_driver);
  Figure("talking_station_longest_gap_wall", longest_wall);
  ::testing::Test::RecordProperty("rounds", rounds);
  EXPECT_LT(longest_in_driver, milliseconds(500));
  EXPECT_GT(messages, 0);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
