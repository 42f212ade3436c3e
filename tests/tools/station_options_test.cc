/*
 * Checks how the station's command line becomes a StationOptions, and what is said when it is
 * refused. Each test starts from a fresh StationOptions and error string, parses a list of
 * arguments, then looks at the fields or at the reason. Values that depend on other options, such
 * as the pause between messages and the line end bytes, are read through methods after parsing.
 */
#include "tools/station/station_options.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace {

TEST(StationOptionsTest, DefaultsReadStandardInput) {
  StationOptions o;
  std::string error;
  ASSERT_TRUE(ParseStationOptions({}, &o, &error)) << error;
  EXPECT_EQ(o.listen, "127.0.0.1");
  EXPECT_EQ(o.port, 4660);
  EXPECT_TRUE(o.file.empty());
  EXPECT_FALSE(o.has_text);
  // Without --every the pause depends on where the messages come from: this default is for lines,
  // kDefaultTextEveryMs for --text.
  EXPECT_EQ(o.EffectiveEveryMs(), kDefaultLineEveryMs);
}

TEST(StationOptionsTest, GeneratedMessages) {
  StationOptions o;
  std::string error;
  ASSERT_TRUE(ParseStationOptions({"--listen=0.0.0.0", "--port", "0",
                                   "--text", "LEVEL {n}", "--count=5"},
                                  &o, &error))
      << error;
  EXPECT_EQ(o.listen, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.text, "LEVEL {n}");
  EXPECT_EQ(o.count, 5u);
  EXPECT_EQ(o.EffectiveEveryMs(), kDefaultTextEveryMs);
}

TEST(StationOptionsTest, EveryOverridesEitherDefault) {
  StationOptions o;
  std::string error;
  ASSERT_TRUE(ParseStationOptions({"--file", "f.txt", "--every", "0"}, &o,
                                  &error));
  EXPECT_EQ(o.file, "f.txt");
  // Zero is a real choice here and must not be mistaken for "not given", which would bring the
  // default back.
  EXPECT_EQ(o.EffectiveEveryMs(), 0);
}

TEST(StationOptionsTest, HelpHasTheManPageSections) {
  const std::string help = StationUsage();
  EXPECT_EQ(help.find("Usage: tcpmsg-station [options]\n"), 0u);
  for (const char* section :
       {"\nOptions:\n", "\nExit status:\n", "\nExamples:\n"}) {
    EXPECT_NE(help.find(section), std::string::npos) << section;
  }
}

TEST(StationOptionsTest, LineEndsAndBursts) {
  const struct {
    const char* eol;
    const char* bytes;
  } cases[] = {{"none", ""}, {"lf", "\n"}, {"CRLF", "\r\n"}, {"cr", "\r"}};
  // "CRLF" in capitals shows that the case of the value does not matter there.
  for (const auto& c : cases) {
    StationOptions o;
    std::string error;
    ASSERT_TRUE(ParseStationOptions({"--eol", c.eol, "--burst", "50"}, &o,
                                    &error))
        << error;
    EXPECT_EQ(o.EolBytes(), c.bytes) << c.eol;
    EXPECT_EQ(o.burst, 50);
  }
  StationOptions o;
  std::string error;
  ASSERT_TRUE(ParseStationOptions({}, &o, &error));
  EXPECT_EQ(o.EolBytes(), "");
  EXPECT_EQ(o.burst, 1);
}

struct BadCase {
  std::vector<std::string> args;
  std::string reason;
};

// GoogleTest finds this by argument lookup and prints a failing case as its arguments.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

class StationOptionsBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(StationOptionsBadTest, RefusedWithReason) {
  StationOptions o;
  std::string error;
  EXPECT_FALSE(ParseStationOptions(GetParam().args, &o, &error));
  // The reason need only occur somewhere in the error, so a case may give just the option's name.
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// The numbers sit just outside their ranges: 65536 is one above the highest port, 0 one below the
// smallest burst. --count fails in two ways: 3 is a good number but lacks --text, while 0 is
// refused even with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationOptionsBadTest,
    ::testing::Values(
        BadCase{{"extra"}, "unexpected argument 'extra'"},
        BadCase{{"--bogus"}, "unknown option --bogus"},
        BadCase{{"--port", "65536"}, "--port"},
        BadCase{{"--port", "-1"}, "--port"},
        BadCase{{"--port"}, "--port needs a value"},
        BadCase{{"--every", "x"}, "--every"},
        BadCase{{"--text", ""}, "--text needs a text"},
        BadCase{{"--file", "f", "--text", "t"}, "exclude each other"},
        BadCase{{"--count", "3"}, "--count goes with --text"},
        BadCase{{"--text", "t", "--count", "0"}, "--count"},
        BadCase{{"--port", "0x10"},
                "--port takes a whole number 0..65535, not '0x10'"},
        BadCase{{"--version=1"}, "--version takes no value"},
        BadCase{{"--eol", "crcr"},
                "--eol takes none, lf, crlf or cr, not 'crcr'"},
        BadCase{{"--burst", "0"},
                "--burst takes a whole number 1..1000, not '0'"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      // GoogleTest needs a different name for each case of a suite, so the name is made from the
      // arguments.
      return ::tcpmsg::test::ArgsName(info.param.args);
    });

}  // namespace
}  // namespace tcpmsg_tools
