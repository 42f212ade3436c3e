/*
 * Checks how a stations file becomes the host's list of stations, in two layers. The parameterised
 * cases hand text straight to ParseStationsText and compare the names it keeps, with their line
 * numbers. The fixture puts a real file on disk and goes through ParseHostOptions, which brings in
 * the merge with the command line, the warnings and the error texts. Write has to come before
 * Parse, except where the file is meant to be absent.
 */
#include "tools/host/stations_file.h"
#include "tools/host/host_options.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace {

struct TextCase {
  std::string text;
  std::vector<std::string> names;  // "name@line"
};

// gtest finds this by the argument's type, so a failing case prints its text with \r and \n
// escaped.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class StationsTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StationsTextTest, NamesWithTheirLines) {
  std::vector<std::string> got;
  for (const StationsFileEntry& e : ParseStationsText(GetParam().text)) {
    got.push_back(e.name + "@" + std::to_string(e.line));
  }
  EXPECT_EQ(got, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationsTextTest,
    ::testing::Values(
        TextCase{"", {}},
        TextCase{"plc1", {"plc1@1"}},
        TextCase{"plc1\nplc2:4001\n", {"plc1@1", "plc2:4001@2"}},
        TextCase{"plc1\r\nplc2\r\n", {"plc1@1", "plc2@2"}},
        TextCase{"  plc1 \t\n\tplc2\r", {"plc1@1", "plc2@2"}},
        TextCase{"\n\n  \r\nplc3\n", {"plc3@4"}},
        TextCase{"# plant A\n  # hall 2\nplc1 # not a comment\n",
                 {"plc1 # not a comment@3"}},
        TextCase{"#\n#plc1\nplc2#\n", {"plc2#@3"}},
        TextCase{"a\rb\n", {"a\rb@1"}}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
      // gtest wants unique suffixes without spaces or punctuation, which the raw texts are not.
      return ::tcpmsg::test::CaseName(info.param.text);
    });

// A stations file in the temporary folder, removed at the end.
class StationsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("tcpmsg-stations-" + std::to_string(std::random_device{}()) +
              ".txt"))
                .string();
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void Write(const std::string& text) {
    // Binary mode keeps \r\n and \n as written; opening truncates, so a second Write replaces the
    // first.
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }

  bool Parse(std::vector<std::string> args, HostOptions* options,
             std::string* error) {
    args.insert(args.begin(), {"--stations-file", path_});
    return ParseHostOptions(args, options, error);
  }

  std::string path_;
};

TEST_F(StationsFileTest, NamesJoinTheCommandLinesInFileOrder) {
  Write("# hall 1\nplc3\r\nplc1:4001\n\nplc2\n");
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"plc9"}, &options, &error)) << error;
  EXPECT_EQ(options.stations,
            (std::vector<std::string>{"plc9", "plc3", "plc1:4001", "plc2"}));
  EXPECT_TRUE(options.warnings.empty());
}

TEST_F(StationsFileTest, DuplicatesAreWarnedOfAndReadOnce) {
  Write("plc1\nplc2\nplc1\n");
  HostOptions options;
  std::string error;
  ASSERT_TRUE(Parse({"plc2"}, &options, &error)) << error;
  EXPECT_EQ(options.stations, (std::vector<std::string>{"plc2", "plc1"}));
  EXPECT_EQ(options.warnings,
            (std::vector<std::string>{
                "station plc2 is named again (" + path_ +
                    " line 2); it is read once",
                "station plc1 is named again (" + path_ +
                    " line 3); it is read once"}));
}

TEST_F(StationsFileTest, FileAloneIsEnoughAndAnEmptyOneIsNot) {
  Write("plc1\n");
  HostOptions options;
  std::string error;
  EXPECT_TRUE(Parse({}, &options, &error)) << error;
  // The options object is reused: a station left from the first parse must not hide that this file
  // names none.
  Write("# nothing yet\n");
  EXPECT_FALSE(Parse({}, &options, &error));
  EXPECT_NE(error.find("no station given"), std::string::npos) << error;
}

TEST_F(StationsFileTest, BadNameIsRefusedWithItsLine) {
  Write("plc1\n\nplc 2\n");
  HostOptions options;
  std::string error;
  EXPECT_FALSE(Parse({}, &options, &error));
  EXPECT_EQ(error, path_ + " line 3: station name 'plc 2' holds a space or "
                           "control character");
}

TEST_F(StationsFileTest, MissingFileIsRefused) {
  HostOptions options;
  std::string error;
  EXPECT_FALSE(Parse({"plc1"}, &options, &error));
  EXPECT_EQ(error.find("cannot read the stations file " + path_), 0u)
      << error;
}

}  // namespace
}  // namespace tcpmsg_tools
