/*
 * Feeds argument lists, without a program name, to ParseHostOptions and checks the resulting
 * HostOptions or the error text. Accepted lists go through ParseOk, while refused ones are mostly
 * rows of the BadCase table, each with a fragment its message must contain. The last tests check
 * the layout of the usage text and the bytes of the DriverConfig made from parsed options. No
 * driver is loaded.
 */
#include "tools/host/host_options.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace {

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. After a refusal
// the failure is recorded, and the caller goes on with whatever options then holds.
HostOptions ParseOk(const std::vector<std::string>& args) {
  HostOptions options;
  std::string error;
  EXPECT_TRUE(ParseHostOptions(args, &options, &error)) << error;
  return options;
}

TEST(HostOptionsTest, DefaultsWithOneStation) {
  const HostOptions o = ParseOk({"10.0.0.7:4001"});
  EXPECT_EQ(o.stations, std::vector<std::string>{"10.0.0.7:4001"});
  EXPECT_EQ(o.header, "RX");
  EXPECT_EQ(o.interval_ms, 100);
  EXPECT_EQ(o.count, 0u);
  EXPECT_EQ(o.duration_s, 0.0);
  EXPECT_TRUE(o.driver_path.empty());
  EXPECT_FALSE(o.trace || o.json || o.demo || o.help || o.version);
}

TEST(HostOptionsTest, EveryOptionBothSpellings) {
  // Mixes the two spellings, "--name value" and "--name=value", in one list. The header is given
  // as tx and expected as TX, so case is ignored on input and normalized in the result.
  const HostOptions o = ParseOk(
      {"--driver", "/x/libtcpmsg.so", "--header=tx", "--interval", "250",
       "--watchdog=30", "--reply-timeout", "1500", "--frame-gap=20",
       "--count", "7", "--duration=1.5", "--trace", "--json", "--demo",
       "plc1", "plc2:4001"});
  EXPECT_EQ(o.driver_path, "/x/libtcpmsg.so");
  EXPECT_EQ(o.header, "TX");
  EXPECT_EQ(o.interval_ms, 250);
  EXPECT_EQ(o.watchdog_s, 30);
  EXPECT_EQ(o.reply_timeout_ms, 1500);
  EXPECT_EQ(o.frame_gap_ms, 20);
  EXPECT_EQ(o.count, 7u);
  EXPECT_DOUBLE_EQ(o.duration_s, 1.5);
  EXPECT_TRUE(o.trace && o.json && o.demo);
  EXPECT_EQ(o.stations, (std::vector<std::string>{"plc1", "plc2:4001"}));
}

TEST(HostOptionsTest, LinesAndFramingSetTheRule) {
  EXPECT_EQ(ParseOk({"a"}).framing, "");
  // --lines is the short form of --framing lines: both store the same rule. A rule with ports is
  // kept as written, not expanded.
  EXPECT_EQ(ParseOk({"--lines", "a"}).framing, "lines");
  EXPECT_EQ(ParseOk({"--framing", "lines:4660,5000-5010", "a"}).framing,
            "lines:4660,5000-5010");
}

TEST(HostOptionsTest, StatusAndItsInterval) {
  const HostOptions plain = ParseOk({"plc1"});
  EXPECT_FALSE(plain.status);
  // The interval has its default of 10 even while status is off.
  EXPECT_EQ(plain.status_interval_s, 10);
  const HostOptions o = ParseOk({"--status", "--status-interval=3", "plc1"});
  EXPECT_TRUE(o.status);
  EXPECT_EQ(o.status_interval_s, 3);
}

TEST(HostOptionsTest, DemoNeedsNoStation) {
  // Only the station requirement is at stake here; the {"--json"} row of the table below shows
  // that another flag does not lift it.
  EXPECT_TRUE(ParseOk({"--demo", "--count", "3"}).stations.empty());
}

TEST(HostOptionsTest, HelpAndVersionStopTheParsing) {
  // --bogus would be refused on its own, and neither list names a station, so both checks are
  // skipped once one of these options is seen.
  EXPECT_TRUE(ParseOk({"--help", "--bogus"}).help);
  EXPECT_TRUE(ParseOk({"--version"}).version);
}

TEST(HostOptionsTest, DoubleDashMakesTheRestStations) {
  // Without the "--", --json would be taken as the flag and no station would be left.
  EXPECT_EQ(ParseOk({"--", "--json"}).stations,
            std::vector<std::string>{"--json"});
}

struct BadCase {
  std::vector<std::string> args;
  std::string reason;  // part of the error text
};

// gtest finds this through argument-dependent lookup, so it must stay in BadCase's namespace.
// Without it, a failure would show the struct as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

class HostOptionsBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(HostOptionsBadTest, RefusedWithReason) {
  HostOptions options;
  std::string error;
  EXPECT_FALSE(ParseHostOptions(GetParam().args, &options, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Many rows sit just outside a range: 65536 is one above the 65535 accepted further down, and
// 2147484 one above the watchdog's limit of 2147483. The twenty-digit frame gap does not fit even
// in 64 bits, so the parser has to notice overflow rather than wrap. " 10", "10ms" and "plc:+80"
// show that blanks, trailing text and signs are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsBadTest,
    ::testing::Values(
        BadCase{{}, "no station"},
        BadCase{{"--json"}, "no station"},
        BadCase{{"--bogus", "a"}, "unknown option --bogus"},
        BadCase{{"-x", "a"}, "unknown option -x"},
        BadCase{{"a", "--interval"}, "--interval needs a value"},
        BadCase{{"--interval", "0", "a"}, "--interval"},
        BadCase{{"--interval", "10ms", "a"}, "'10ms'"},
        BadCase{{"--interval", " 10", "a"}, "--interval"},
        BadCase{{"--watchdog", "-1", "a"}, "--watchdog"},
        BadCase{{"--watchdog", "2147484", "a"}, "--watchdog"},
        BadCase{{"--reply-timeout", "65536", "a"}, "--reply-timeout"},
        BadCase{{"--frame-gap", "99999999999999999999", "a"}, "--frame-gap"},
        BadCase{{"--count", "0", "a"}, "--count"},
        BadCase{{"--duration", "0", "a"}, "--duration"},
        BadCase{{"--duration", "-1", "a"}, "--duration"},
        BadCase{{"--duration", "nan", "a"}, "--duration"},
        BadCase{{"--duration", "1e3", "a"}, "--duration"},
        BadCase{{"--status-interval", "0", "a"}, "--status-interval"},
        BadCase{{"--status-interval", "86401", "a"}, "--status-interval"},
        BadCase{{"--header", "XX", "a"}, "RX or TX"},
        BadCase{{"--header=", "a"}, "--header needs a value"},
        BadCase{{"--driver=", "a"}, "--driver needs a value"},
        BadCase{{"--json=yes", "a"}, "--json takes no value"},
        BadCase{{""}, "empty station name"},
        BadCase{{":4660"}, "no host"},
        BadCase{{"plc:"}, "1..65535"},
        BadCase{{"plc:0"}, "1..65535"},
        BadCase{{"plc:65536"}, "1..65535"},
        BadCase{{"plc:+80"}, "1..65535"},
        BadCase{{"plc:80:1"}, "1..65535"},
        BadCase{{"my plc"}, "space"},
        BadCase{{"plc\x01"}, "control"},
        BadCase{{"plc", "plc"}, "given twice"},
        BadCase{{"--lines", "--framing", "lines", "a"},
                "--lines and --framing exclude each other"},
        BadCase{{"--framing=", "a"}, "--framing needs a value"},
        BadCase{{"--stations-file"}, "--stations-file needs a value"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      // gtest wants test names that are unique and free of characters such as the dashes in these
      // arguments, so the arguments cannot serve as names directly.
      return ::tcpmsg::test::ArgsName(info.param.args);
    });

// The whole message: the option, the range it takes and what was given.
TEST(HostOptionsTest, NumberErrorsNameOptionRangeAndValue) {
  HostOptions options;
  // The same string serves three failing calls and is compared whole each time, so a refusal must
  // replace the earlier text, not append to it.
  std::string error;
  EXPECT_FALSE(ParseHostOptions({"--watchdog", "-1", "a"}, &options, &error));
  EXPECT_EQ(error, "--watchdog takes a whole number 0..2147483, not '-1'");
  EXPECT_FALSE(ParseHostOptions({"--interval=0x10", "a"}, &options, &error));
  EXPECT_EQ(error, "--interval takes a whole number 1..3600000, not '0x10'");
  EXPECT_FALSE(ParseHostOptions({"--duration", "1e3", "a"}, &options, &error));
  EXPECT_EQ(error, "--duration takes a number of seconds above 0, not '1e3'");
}

// Decimal whatever the leading zeros: a port-like "0250" is 250, not the
// octal 168 of C's conversions.
TEST(HostOptionsTest, LeadingZerosAreDecimal) {
  EXPECT_EQ(ParseOk({"--interval", "0250", "a"}).interval_ms, 250);
}

TEST(HostOptionsTest, LastOfARepeatedOptionWins) {
  // A repeated option is no error, unlike a repeated station, which the table expects to be
  // refused as "given twice".
  EXPECT_EQ(ParseOk({"--interval", "5", "--interval", "7", "a"}).interval_ms,
            7);
}

// The sections help2man makes a man page of, every variable of our link
// library, and lines that fit a terminal.
TEST(HostOptionsTest, HelpHasTheManPageSections) {
  const std::string help = HostUsage();
  EXPECT_EQ(help.find("Usage: tcpmsg-host [options] STATION...\n"), 0u);
  size_t at = 0;
  for (const char* section : {"\nOptions:\n", "\nEnvironment:\n",
                              "\nExit status:\n", "\nExamples:\n"}) {
    // Each search starts at the section found before, so the order is checked too. A missing
    // section leaves at unchanged, and the later ones are still looked for.
    const size_t found = help.find(section, at);
    EXPECT_NE(found, std::string::npos) << section;
    if (found != std::string::npos) at = found;
  }
  for (const char* variable :
       {"VEXLINK_TRACE ", "VEXLINK_TRACE_MAX_BYTES", "VEXLINK_MAX_PENDING_BLOCKS",
        "VEXLINK_MAX_PENDING_BYTES", "VEXLINK_MAX_TOTAL_BYTES",
        "VEXLINK_FRAMING", "VEXLINK_LINE_FLUSH_MS", "VEXLINK_RETRY_MAX_MS",
        "VEXLINK_METRICS"}) {
    EXPECT_NE(help.find(variable), std::string::npos) << variable;
  }
  size_t begin = 0;
  while (begin < help.size()) {
    const size_t end = help.find('\n', begin);
    // The text must end with a newline. This has to stop the test: with end at npos, end + 1 would
    // wrap to 0 and the loop would start over for ever.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - begin, 79u) << help.substr(begin, end - begin);
    begin = end + 1;
  }
}

// The record UDrvOpen receives: the three fields at their offsets, every
// other byte zero.
TEST(HostOptionsTest, DriverConfigCarriesTheThreeFields) {
  // The values also test the width of the fields: 65535 fills both bytes, and 300 is 0x012C, so a
  // field cut to one byte would read back wrong.
  const HostOptions o = ParseOk({"--reply-timeout", "65535", "--frame-gap",
                                 "300", "--watchdog", "2147483", "a"});
  const DriverConfig config = MakeDriverConfig(o);
  unsigned char bytes[sizeof config];
  std::memcpy(bytes, &config, sizeof config);
  uint16_t reply = 0;
  uint16_t gap = 0;
  int32_t watchdog = 0;
  // Copying from fixed offsets checks the layout itself, which reading the fields by name would
  // not, and has no alignment demands.
  std::memcpy(&reply, bytes + 20, 2);
  std::memcpy(&gap, bytes + 24, 2);
  std::memcpy(&watchdog, bytes + 288, 4);
  EXPECT_EQ(reply, 65535);
  EXPECT_EQ(gap, 300);
  EXPECT_EQ(watchdog, 2147483);
  // Gaps count as well: bytes 22 and 23, between the two 16-bit fields, must be zero.
  for (size_t i = 0; i < sizeof bytes; ++i) {
    const bool field = (i >= 20 && i < 22) || (i >= 24 && i < 26) ||
                       (i >= 288 && i < 292);
    if (!field) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace tcpmsg_tools
