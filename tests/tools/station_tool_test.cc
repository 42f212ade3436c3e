// tcpmsg-station as a user runs it, read by tcpmsg-host.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/child_process.h"
#include "tests/tools/tool_runner.h"

namespace tcpmsg_tools {
namespace test {
namespace {

std::vector<std::string> HostTexts(uint16_t port, int count) {
  ChildProcess host;
  EXPECT_TRUE(host.Start({HostPath(), "--count", std::to_string(count),
                          "--json", "--duration", "15",
                          "127.0.0.1:" + std::to_string(port)}));
  int code = -1;
  EXPECT_TRUE(host.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 0) << host.err();
  std::vector<std::string> texts;
  for (const std::string& line : Events(host.OutLines(), "message")) {
    texts.push_back(JsonField(line, "text"));
  }
  return texts;
}

const char kLines[] = "PUMP ON\r\n\nLEVEL 42 %\n\"quoted\" \\ back\n";
const std::vector<std::string> kExpected = {"PUMP ON", "LEVEL 42 %",
                                            "\"quoted\" \\ back"};

TEST(StationToolTest, LinesOfStandardInputAreMessages) {
  const std::string input = kLines;
  RunningStation station = StartStation({"--every", kSeparateSendsMs}, &input);
  ASSERT_NE(station.port, 0) << station.process->err();
  EXPECT_EQ(HostTexts(station.port, 3), kExpected);

  // The host has gone; the station saw it come and go.
  std::string line;
  EXPECT_TRUE(station.process->WaitForLine(
      [](const std::string& l) {
        return l.find("disconnected, 0 connected") != std::string::npos;
      },
      kToolPatience, &line));
  EXPECT_NE(station.process->out().find(" connected, 1 connected"),
            std::string::npos);
  if (RunsUnderEmulator()) GTEST_SKIP() << kSignalsUnderEmulator;
  station.process->Signal(SIGTERM);
  int code = -1;
  EXPECT_TRUE(station.process->Wait(kToolPatience, &code));
  EXPECT_EQ(code, 0);
}

TEST(StationToolTest, LinesOfAFileAreMessages) {
  char path[] = "/tmp/tcpmsg-station-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, kLines, sizeof kLines - 1),
            static_cast<ssize_t>(sizeof kLines - 1));
  close(fd);
  RunningStation station = StartStation({"--file", path, "--every", kSeparateSendsMs});
  ASSERT_NE(station.port, 0) << station.process->err();
  EXPECT_EQ(HostTexts(station.port, 3), kExpected);
  unlink(path);
}

TEST(StationToolTest, GeneratedMessagesStopAtTheirCount) {
  RunningStation station =
      StartStation({"--text", "n={n} 100%s", "--every", "0", "--count", "4"});
  ASSERT_NE(station.port, 0);
  // The host asks for more than there are and ends on its duration.
  ChildProcess host;
  ASSERT_TRUE(host.Start({HostPath(), "--json", "--duration", "1.5",
                          "127.0.0.1:" + std::to_string(station.port)}));
  int code = -1;
  ASSERT_TRUE(host.Wait(kToolPatience, &code));
  std::string all;
  for (const std::string& line : Events(host.OutLines(), "message")) {
    all += JsonField(line, "text");
  }
  // With no pause the sends may reach the driver merged; the bytes may not.
  EXPECT_EQ(all, "n=1 100%sn=2 100%sn=3 100%sn=4 100%s");
}

TEST(StationToolTest, BusyPortExits1) {
  RunningStation first = StartStation({"--text", "x"});
  ASSERT_NE(first.port, 0);
  ChildProcess second;
  ASSERT_TRUE(second.Start({StationPath(), "--port", std::to_string(first.port),
                            "--text", "x"}));
  int code = -1;
  ASSERT_TRUE(second.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(second.err().find("cannot listen on 127.0.0.1:" +
                              std::to_string(first.port)),
            std::string::npos)
      << second.err();
}

TEST(StationToolTest, MissingFileExits1) {
  ChildProcess station;
  ASSERT_TRUE(station.Start(
      {StationPath(), "--port", "0", "--file", "/nonexistent/lines.txt"}));
  int code = -1;
  ASSERT_TRUE(station.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(station.err().find("cannot open /nonexistent/lines.txt"),
            std::string::npos);
}

struct UsageCase {
  std::vector<std::string> args;
  std::string reason;
};

class StationUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(StationUsageTest, Exits2WithReasonAndUsage) {
  ChildProcess station;
  std::vector<std::string> argv = {StationPath()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  ASSERT_TRUE(station.Start(argv));
  int code = -1;
  ASSERT_TRUE(station.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 2);
  EXPECT_EQ(station.err().find("tcpmsg-station: " + GetParam().reason), 0u)
      << station.err();
  EXPECT_NE(station.err().find("usage: tcpmsg-station"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationUsageTest,
    ::testing::Values(
        UsageCase{{"--port", "70000"}, "--port takes"},
        UsageCase{{"--bogus"}, "unknown option --bogus"},
        UsageCase{{"stray"}, "unexpected argument 'stray'"},
        UsageCase{{"--file", "f", "--text", "t"}, "--file and --text"},
        UsageCase{{"--count", "2"}, "--count goes with --text"}));

}  // namespace
}  // namespace test
}  // namespace tcpmsg_tools
