/*
 * Checks that UtcTimestamp writes a system_clock time as UTC text with three millisecond digits
 * and a closing Z. One test body runs for each row of the table, which pairs a count of
 * milliseconds since 1970 with the expected text.
 */
#include "tools/common/clock_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tcpmsg_tools {
namespace {

struct UtcCase {
  const char* name;
  // Needs 64 bits: 2147483647999 is far beyond a 32-bit long.
  long long ms_since_epoch;
  std::string text;
};

class UtcTimestampTest : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcTimestampTest, WritesTheCalendarTime) {
  // The clock's tick differs between platforms; the explicit cast compiles whichever unit it has.
  const std::chrono::system_clock::time_point when(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::milliseconds(GetParam().ms_since_epoch)));
  EXPECT_EQ(UtcTimestamp(when), GetParam().text);
}

// A 32-bit time_t ends after 2038-01-19T03:14:07Z; the tools' times must
// not (32-bit Windows and 32-bit Linux builds).
INSTANTIATE_TEST_SUITE_P(
    Cases, UtcTimestampTest,
    ::testing::Values(
        UtcCase{"Epoch", 0, "1970-01-01T00:00:00.000Z"},
        UtcCase{"Milliseconds", 1781530000123LL, "2026-06-15T13:26:40.123Z"},
        UtcCase{"Last32BitSecond", 2147483647999LL,
                "2038-01-19T03:14:07.999Z"},
        UtcCase{"First64BitSecond", 2147483648000LL,
                "2038-01-19T03:14:08.000Z"},
        UtcCase{"LeapDayAfter2038", 2214129600250LL,
                "2040-02-29T12:00:00.250Z"}),
    [](const ::testing::TestParamInfo<UtcCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace tcpmsg_tools
