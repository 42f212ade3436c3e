// The shipped driver and link library against a station that never answers
// a connect: the host's calls come back at once with status 10, and the
// link library makes no connect attempt within its retry delay.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/link/figure.h"
#include "tests/link/trace_lines.h"
#include "tests/support/blackhole_listener.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;

constexpr int kStatusNotConnected = 10;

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
  Open(300);  // each attempt gives up after 300 ms, then waits 1 s
  const std::string failed =
      "vexlink connect " + Station(blackhole) + " failed (timed out)";

  EXPECT_EQ(kStatusNotConnected, ReadStart(Station(blackhole), nullptr));
  EXPECT_EQ(failed + ", next try in 1000 ms", trace_.WaitFor(failed));
  const auto first_failure = Stopwatch::now();

  // Well within the 1 s delay: every read start answers at once, and none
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
  EXPECT_EQ(failed + ", next try in 2000 ms", second);
  EXPECT_GE(Stopwatch::now() - first_failure, milliseconds(1000));
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
