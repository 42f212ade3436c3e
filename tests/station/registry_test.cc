#include "station/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/station/station_helpers.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

using RegistryTest = DriverTest;

TEST_F(RegistryTest, NamesAreExactKeys) {
  CStationData* upper = FindAddStation("PLC1");
  CStationData* lower = FindAddStation("plc1");
  CStationData* with_port = FindAddStation("plc1:4660");
  EXPECT_NE(upper, lower);
  EXPECT_NE(lower, with_port);
  EXPECT_EQ(StationCount(), 3u);
  EXPECT_EQ(FindAddStation("plc1"), lower);
  EXPECT_EQ(StationCount(), 3u);
}

TEST_F(RegistryTest, TracesNewThenFoundWithPosition) {
  CStationData* a = FindAddStation("a");
  CStationData* b = FindAddStation("b");
  EXPECT_EQ(FindAddStation("b"), b);
  const std::vector<std::string> expected = {
      "NEW STATION a " + Ptr(a),
      "NEW STATION b " + Ptr(b),
      "FindAddStation b 1, " + Ptr(b),
  };
  EXPECT_EQ(Traces(), expected);
}

TEST_F(RegistryTest, NewRecordStartsEmpty) {
  CStationData* s = FindAddStation("10.0.0.7:4001");
  EXPECT_EQ(s->name, "10.0.0.7:4001");
  EXPECT_EQ(s->connection, nullptr);
  EXPECT_EQ(s->reception_mark, 0u);
  EXPECT_EQ(s->activity_tick, 0u);
  EXPECT_EQ(s->message_counter, 0);
  EXPECT_EQ(s->receive_count, 0);
  EXPECT_TRUE(s->queue.empty());
}

TEST_F(RegistryTest, NullNameIsTheEmptyName) {
  CStationData* s = FindAddStation(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FindAddStation(""), s);
}

struct SplitCase {
  const char* label;  // the test's name
  const char* name;
  const char* host;
  int port;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsAtFirstColon) {
  std::string host = "junk";
  int port = -12345;
  SplitStationName(GetParam().name, &host, &port);
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SplitTest,
    ::testing::Values(
        SplitCase{"HostAlone", "plc1", "plc1", 4660},
        SplitCase{"HostAndPort", "10.0.0.7:4001", "10.0.0.7", 4001},
        SplitCase{"EmptyPort", "10.0.0.7:", "10.0.0.7", 0},
        SplitCase{"DigitsThenLetters", "plc1:12ab", "plc1", 12},
        SplitCase{"EmptyHost", ":80", "", 80},
        SplitCase{"SecondColon", "a:b:c", "a", 0},
        SplitCase{"EmptyName", "", "", 4660},
        SplitCase{"BlankAndMinus", "h: -7", "h", -7},
        SplitCase{"Plus", "h:+99", "h", 99},
        SplitCase{"AboveTheTcpRange", "h:99999", "h", 99999},
        // Saturates as the Windows C runtime's atoi does; 4294967376 wrapped
        // modulo 2^32 would be port 80, a port the tag never named.
        SplitCase{"OverflowSaturates", "h:4294967376", "h", INT32_MAX},
        SplitCase{"LongRunSaturates", "h:4294967297", "h", INT32_MAX},
        SplitCase{"NegativeOverflowSaturates", "h:-4294967376", "h",
                  INT32_MIN},
        SplitCase{"BlanksAndSignKept", "h:\t +2147483647x", "h", INT32_MAX}),
    NameAfter(&SplitCase::label));

}  // namespace
}  // namespace test
}  // namespace tcpmsg
