// tcpmsg-host as a user runs it: the built binary, the built driver, and
// stations on free loopback ports. Every run has --duration as a safety net
// and every wait is bounded.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/child_process.h"
#include "tests/tools/tool_runner.h"
#include "tools/station/message_source.h"

namespace tcpmsg_tools {
namespace test {
namespace {

namespace fs = std::filesystem;

struct HostRun {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines;
};

HostRun RunHost(const std::vector<std::string>& args,
            const std::string& program = HostPath()) {
  ChildProcess host;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  HostRun run;
  EXPECT_TRUE(host.Start(argv));
  EXPECT_TRUE(host.Wait(kToolPatience, &run.code)) << "still running";
  run.out = host.out();
  run.err = host.err();
  run.lines = host.OutLines();
  return run;
}

TEST(HostToolTest, StationFeedsExactlyTheCountedMessagesInOrder) {
  // The station has no end; the host's --count alone must stop it at 5.
  RunningStation station =
      StartStation({"--text", "msg {n}", "--every", kSeparateSendsMs});
  ASSERT_NE(station.port, 0) << station.process->err();
  const std::string name = "127.0.0.1:" + std::to_string(station.port);

  const HostRun run = RunHost({"--count", "5", "--json", "--duration", "15", name});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(JsonField(run.lines.at(0), "event"), "open");
  EXPECT_EQ(JsonField(run.lines.at(0), "version"), "1.01");

  const std::vector<std::string> messages = Events(run.lines, "message");
  ASSERT_EQ(messages.size(), 5u) << run.out;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(JsonField(messages[i], "station"), name);
    EXPECT_EQ(JsonField(messages[i], "number"), std::to_string(i + 1));
    EXPECT_EQ(JsonField(messages[i], "text"), "msg " + std::to_string(i + 1));
  }
  const std::vector<std::string> states = Events(run.lines, "state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(JsonField(states[0], "status"), "0");
  EXPECT_EQ(JsonField(states[0], "meaning"), "connected");
  const std::vector<std::string> summary = Events(run.lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(run.lines.back(), summary[0]);
  EXPECT_EQ(JsonField(summary[0], "messages"), "5");
  EXPECT_EQ(JsonField(summary[0], "reconnects"), "0");
}

TEST(HostToolTest, DemoEndsByItselfAfterItsCount) {
  const HostRun run = RunHost({"--demo", "--count", "3", "--json", "--duration", "15"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> texts = DemoTexts();
  const std::vector<std::string> messages = Events(run.lines, "message");
  ASSERT_EQ(messages.size(), 3u) << run.out;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(JsonField(messages[i], "number"), std::to_string(i + 1));
    EXPECT_EQ(JsonField(messages[i], "text"), texts[i]);
  }
  ASSERT_EQ(Events(run.lines, "summary").size(), 1u);
}

TEST(HostToolTest, HumanOutputOfTheDemo) {
  const HostRun run = RunHost({"--demo", "--count", "2", "--duration", "15"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_GE(run.lines.size(), 6u) << run.out;
  EXPECT_EQ(run.lines[0].find("driver "), 0u);
  EXPECT_NE(run.lines[0].find(", version 1.01"), std::string::npos);
  const std::string listening = "demo station listening on ";
  ASSERT_EQ(run.lines[1].find(listening), 0u) << run.lines[1];
  const std::string station = run.lines[1].substr(listening.size());
  const std::vector<std::string> texts = DemoTexts();
  EXPECT_NE(run.lines[2].find("  " + station + "  connected"),
            std::string::npos) << run.lines[2];
  EXPECT_NE(run.lines[3].find("  " + station + "  #1  " + texts[0]),
            std::string::npos) << run.lines[3];
  EXPECT_NE(run.lines[4].find("  " + station + "  #2  " + texts[1]),
            std::string::npos) << run.lines[4];
  EXPECT_EQ(run.lines[5].find(station + ": 2 messages, 0 reconnects, "), 0u)
      << run.lines[5];
}

class HostStopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(HostStopSignalTest, ClosesCleanlyWithASummary) {
  if (RunsUnderEmulator()) GTEST_SKIP() << kSignalsUnderEmulator;
  RunningStation station = StartStation({"--text", "tick {n}", "--every", "20"});
  ASSERT_NE(station.port, 0);
  ChildProcess host;
  ASSERT_TRUE(host.Start({HostPath(), "--json", "--duration", "60",
                          "127.0.0.1:" + std::to_string(station.port)}));
  std::string line;
  ASSERT_TRUE(host.WaitForLine(
      [](const std::string& l) { return JsonField(l, "event") == "message"; },
      kToolPatience, &line))
      << host.out() << host.err();
  host.Signal(GetParam());
  int code = -1;
  ASSERT_TRUE(host.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 0) << host.err();
  const std::vector<std::string> lines = host.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(JsonField(lines.back(), "event"), "summary");
  EXPECT_EQ(JsonField(lines.back(), "messages"),
            std::to_string(Events(lines, "message").size()));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostStopSignalTest,
                         ::testing::Values(SIGINT, SIGTERM));

TEST(HostToolTest, StationThatIsNotThereIsReportedNotConnected) {
  // A port that was just free: a station's, after it has gone.
  uint16_t port = 0;
  {
    RunningStation gone = StartStation({"--text", "x"});
    ASSERT_NE(gone.port, 0);
    port = gone.port;
    gone.process->Signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(gone.process->Wait(kToolPatience, &code));
  }
  const HostRun run = RunHost({"--json", "--duration", "0.5",
                           "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> states = Events(run.lines, "state");
  ASSERT_EQ(states.size(), 1u) << run.out;
  EXPECT_EQ(JsonField(states[0], "status"), "10");
  EXPECT_EQ(JsonField(states[0], "meaning"), "not connected");
  const std::vector<std::string> summary = Events(run.lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(JsonField(summary[0], "messages"), "0");
}

TEST(HostToolTest, TraceShowsTheDriversLines) {
  const HostRun run = RunHost(
      {"--demo", "--count", "1", "--trace", "--json", "--duration", "15"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> traces = Events(run.lines, "trace");
  ASSERT_FALSE(traces.empty()) << run.out;
  EXPECT_NE(JsonField(traces[0], "line").find("LIRU Vigilancia puerto 0mS"),
            std::string::npos);
  bool new_station = false;
  for (const std::string& t : traces) {
    new_station |= JsonField(t, "line").find("NEW STATION 127.0.0.1:") !=
                   std::string::npos;
  }
  EXPECT_TRUE(new_station) << run.out;
}

TEST(HostToolTest, MissingDriverExits3WithItsPath) {
  const HostRun run = RunHost({"--driver", "/nonexistent/libtcpmsg.so", "plc"});
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find("cannot load the driver /nonexistent/libtcpmsg.so"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(HostToolTest, DriverWithoutTheEntryPointsExits3NamingThem) {
  const HostRun run = RunHost({"--driver", TCPMSG_PARTIAL_DRIVER_PATH, "plc"});
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find("lacks the entry points "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("UDrvReadGroupStart"), std::string::npos);
  EXPECT_NE(run.err.find("UDrvWriteGroupFinish"), std::string::npos);
  EXPECT_EQ(run.out, "");
}

// The default search, with a copy of the tool in a folder of its own.
TEST(HostToolTest, DefaultSearchBesideTheToolThenInDriverThenInstalled) {
  char pattern[] = "/tmp/tcpmsg-host-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root(pattern);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "driver");
  fs::create_directories(root / TCPMSG_INSTALL_LIBDIR);
  const fs::path tool = root / "bin" / "tcpmsg-host";
  fs::copy_file(HostPath(), tool);
  const fs::path beside = root / "bin" / "libtcpmsg.so";
  const fs::path in_driver = root / "driver" / "libtcpmsg.so";
  const fs::path installed = root / TCPMSG_INSTALL_LIBDIR / "libtcpmsg.so";

  HostRun run = RunHost({"--version"}, tool.string());
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find("cannot find the driver libtcpmsg.so (looked for " +
                         beside.string() + ", " + in_driver.string() + ", " +
                         installed.string() + ")"),
            std::string::npos)
      << run.err;

  // Each place, once it holds the driver, comes before the ones filled
  // earlier.
  for (const fs::path& driver : {installed, in_driver, beside}) {
    fs::create_symlink(TCPMSG_DRIVER_PATH, driver);
    run = RunHost({"--version"}, tool.string());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("driver " + driver.string() + " version 1.01"),
              std::string::npos)
        << run.out;
  }

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST(HostToolTest, VersionNamesToolAndDriver) {
  const HostRun run = RunHost({"--version"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find(std::string("tcpmsg-host ") + TCPMSG_TOOLS_VERSION +
                         "\n"),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("version 1.01"), std::string::npos);
}

TEST(HostToolTest, HelpExits0WithTheUsage) {
  const HostRun run = RunHost({"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out.find("usage: tcpmsg-host"), 0u);
}

struct UsageCase {
  std::vector<std::string> args;
  std::string reason;
};

class HostUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(HostUsageTest, Exits2WithReasonAndUsage) {
  const HostRun run = RunHost(GetParam().args);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err.find("tcpmsg-host: " + GetParam().reason), 0u) << run.err;
  EXPECT_NE(run.err.find("usage: tcpmsg-host"), std::string::npos);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostUsageTest,
    ::testing::Values(
        UsageCase{{}, "no station given"},
        UsageCase{{"--bogus", "plc"}, "unknown option --bogus"},
        UsageCase{{"--count", "many", "plc"}, "--count takes"},
        UsageCase{{"--interval", "plc"}, "--interval takes"},
        UsageCase{{"--header", "XX", "plc"}, "--header takes RX or TX"},
        UsageCase{{"plc:99999"}, "station name 'plc:99999'"},
        UsageCase{{"plc", "--duration"}, "--duration needs a value"}));

}  // namespace
}  // namespace test
}  // namespace tcpmsg_tools
