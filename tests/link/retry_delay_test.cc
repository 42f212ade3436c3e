// The retry delays alone: each kind's steps, the cap, the spread and the
// variable that sets the cap.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "link/connect_error.h"
#include "link/retry_delay.h"
#include "tests/link/trace_test_util.h"

namespace tcpmsg {
namespace test {
namespace {

using link::RetryKind;
using link::RetryPolicy;
using std::chrono::milliseconds;

// A spread factor of 1.0 leaves each delay at its exact step, so tests can compare for equality; a
// max of 0 means no cap.
RetryPolicy Exact(milliseconds max = milliseconds(0)) {
  return RetryPolicy(max, [] { return 1.0; });
}

TEST(RetryDelayTest, EachKindHasItsOwnSteps) {
  struct Case {
    RetryKind kind;
    int failures;
    int ms;
  };
  // Refusals double from 250 ms and stay at 2000. No answer doubles from 1000 ms, but the fifth
  // step is 10000 rather than 16000. Busy lookups stay at 250 whatever the count. The rows with
  // 1000 failures catch a doubling that overflows instead of stopping at the limit.
  const Case cases[] = {
      {RetryKind::kRefused, 1, 250},     {RetryKind::kRefused, 2, 500},
      {RetryKind::kRefused, 3, 1000},    {RetryKind::kRefused, 4, 2000},
      {RetryKind::kRefused, 5, 2000},    {RetryKind::kRefused, 1000, 2000},
      {RetryKind::kNoAnswer, 1, 1000},   {RetryKind::kNoAnswer, 2, 2000},
      {RetryKind::kNoAnswer, 3, 4000},   {RetryKind::kNoAnswer, 4, 8000},
      {RetryKind::kNoAnswer, 5, 10000},  {RetryKind::kNoAnswer, 1000, 10000},
      {RetryKind::kLookupsBusy, 0, 250}, {RetryKind::kLookupsBusy, 7, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " x" +
                 std::to_string(c.failures));
    EXPECT_EQ(milliseconds(c.ms), Exact().Delay(c.kind, c.failures));
  }
}

TEST(RetryDelayTest, ErrorsFallIntoTheirKinds) {
  EXPECT_EQ(RetryKind::kRefused,
            link::RetryKindOf(asio::error::connection_refused));
  EXPECT_EQ(RetryKind::kLookupsBusy,
            link::RetryKindOf(link::ConnectError::kLookupsBusy));
  // Errors that are neither a refusal nor busy lookups, even a lack of memory, are expected to
  // take the slower steps.
  for (const std::error_code& error :
       {std::error_code(asio::error::timed_out),
        std::error_code(asio::error::host_unreachable),
        std::error_code(asio::error::network_unreachable),
        make_error_code(link::ConnectError::kUnresolvable),
        std::make_error_code(std::errc::not_enough_memory)}) {
    SCOPED_TRACE(error.message());
    EXPECT_EQ(RetryKind::kNoAnswer, link::RetryKindOf(error));
  }
}

TEST(RetryDelayTest, CapComesBeforeTheSpread) {
  const RetryPolicy capped(milliseconds(3000), [] { return 1.2; });
  // The fifth step, 10000, is cut to 3000 and then multiplied by 1.2, giving 3600. Spreading first
  // would give 12000, cut to 3000.
  EXPECT_EQ(milliseconds(3600), capped.Delay(RetryKind::kNoAnswer, 5));
  // The 2000 step is under the cap, so only the spread changes it.
  EXPECT_EQ(milliseconds(2400), capped.Delay(RetryKind::kRefused, 5));
  EXPECT_EQ(milliseconds(300), capped.Delay(RetryKind::kLookupsBusy, 0));
  // A cap below the first step applies too: 250 becomes 100.
  EXPECT_EQ(milliseconds(100),
            Exact(milliseconds(100)).Delay(RetryKind::kRefused, 1));
}

TEST(RetryDelayTest, SpreadStaysWithinTwentyPercentAndVaries) {
  const RetryPolicy low(milliseconds(0), [] { return 0.8; });
  const RetryPolicy high(milliseconds(0), [] { return 1.2; });
  EXPECT_EQ(milliseconds(200), low.Delay(RetryKind::kRefused, 1));
  EXPECT_EQ(milliseconds(12000), high.Delay(RetryKind::kNoAnswer, 9));
  // A seam that overshoots is held to the bounds.
  const RetryPolicy wild(milliseconds(0), [] { return 3.0; });
  // The factor 3.0 counts as 1.2, so the 1000 ms step gives 1200, not 3000.
  EXPECT_EQ(milliseconds(1200), wild.Delay(RetryKind::kNoAnswer, 1));

  const RetryPolicy random;
  std::set<long long> seen;
  for (int i = 0; i < 500; ++i) {
    const milliseconds delay = random.Delay(RetryKind::kNoAnswer, 5);
    // The 10000 ms step less or plus a fifth gives these bounds.
    ASSERT_GE(delay, milliseconds(8000));
    ASSERT_LE(delay, milliseconds(12000));
    seen.insert(delay.count());
  }
  // The range has 4001 whole milliseconds, so 500 well-spread draws pass 100 distinct values
  // easily, while a constant factor yields just one.
  EXPECT_GT(seen.size(), 100u);  // not one value for every station
}

TEST(RetryDelayTest, MaximumFromTheEnvironment) {
  struct Case {
    const char* value;
    long long max_ms;  // 0: no cap
    bool rejected;
  };
  // Values below 100 are raised to it without being rejected, and a number too long for any
  // integer type becomes 10000. Fractions, negatives and words are rejected and leave no cap.
  const Case cases[] = {
      {nullptr, 0, false}, {"", 0, false},     {"3000", 3000, false},
      {"100", 100, false}, {"99", 100, false}, {"0", 100, false},
      {"2.5", 0, true},    {"-5", 0, true},    {"fast", 0, true},
      {"99999999999999999999999", 10000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    SetEnvironment("VEXLINK_RETRY_MAX_MS", c.value);
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check below.
    bool rejected = !c.rejected;
    EXPECT_EQ(milliseconds(c.max_ms), RetryPolicy::MaxFromEnvironment(&rejected));
    EXPECT_EQ(c.rejected, rejected);
  }
  // The environment belongs to the whole process; a leftover cap could reach later tests.
  SetEnvironment("VEXLINK_RETRY_MAX_MS", nullptr);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
