// tcpmsg-host as a user runs it: the built binary, the built driver, and
// stations on free loopback ports. Every run has --duration as a safety net
// and every wait is bounded.

#include <gtest/gtest.h>

#include <ostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackhole_listener.h"
#include "tests/tools/child_process.h"
#include "tests/tools/tool_runner.h"
#include "tools/station/message_source.h"
#include "tests/support/case_name.h"

namespace tcpmsg_tools {
namespace test {
namespace {

namespace fs = std::filesystem;

// What one finished run left behind. The code starts at -1, so a run for which no exit status was
// stored cannot pass as exit 0. lines is the same standard output as out, already split, and is
// what the Events and JsonField checks read.
struct HostRun {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines;
};

// Runs the tool to its end and returns everything it printed. Start and Wait are checked with
// EXPECT because ASSERT returns without a value and so needs a void function; a result comes back
// even after a failure, which is why callers assert on code before they index lines. program
// becomes argv[0], so a copy of the tool can be run as well.
HostRun RunHost(const std::vector<std::string>& args,
            const std::string& program = HostPath()) {
  ChildProcess host;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  HostRun run;
  EXPECT_TRUE(host.Start(argv));
  EXPECT_TRUE(host.Wait(kToolPatience, &run.code)) << "still running";
  // Read after Wait, because output collected from a tool still running could be cut off in the
  // middle.
  run.out = host.out();
  run.err = host.err();
  run.lines = host.OutLines();
  return run;
}

TEST(HostToolTest, StationFeedsExactlyTheCountedMessagesInOrder) {
  // The station has no end; the host's --count alone must stop it at 5.
  RunningStation station =
      StartStation({"--text", "msg {n}", "--every", kSeparateSendsMs});
  // Port 0 marks a station that did not come up. It stops the test here, since the station's name
  // below is built from the port.
  ASSERT_NE(station.port, 0) << station.process->err();
  const std::string name = "127.0.0.1:" + std::to_string(station.port);

  const HostRun run = RunHost({"--count", "5", "--json", "--duration", "15", name});
  ASSERT_EQ(run.code, 0) << run.err;
  // at() throws on empty output and gtest reports that as a failure of this test, where [] would
  // be undefined behaviour.
  EXPECT_EQ(JsonField(run.lines.at(0), "event"), "open");
  EXPECT_EQ(JsonField(run.lines.at(0), "schema"), "2");
  EXPECT_EQ(JsonField(run.lines.at(0), "version"), "1.01");

  const std::vector<std::string> messages = Events(run.lines, "message");
  ASSERT_EQ(messages.size(), 5u) << run.out;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(JsonField(messages[i], "station"), name);
    EXPECT_EQ(JsonField(messages[i], "number"), std::to_string(i + 1));
    EXPECT_EQ(JsonField(messages[i], "text"), "msg " + std::to_string(i + 1));
    char presentation[32];
    // The presentation puts the number before the text as at least four upper-case hex digits:
    // message 5 gives "0005|msg 5", and a tenth would give "000A|msg 10".
    std::snprintf(presentation, sizeof presentation, "%04zX|msg %zu", i + 1,
                  i + 1);
    EXPECT_EQ(JsonField(messages[i], "presentation"), presentation);
    EXPECT_EQ(JsonField(messages[i], "cut"), "false");
  }
  const std::vector<std::string> states = Events(run.lines, "state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(JsonField(states[0], "status"), "0");
  EXPECT_EQ(JsonField(states[0], "meaning"), "connected");
  const std::vector<std::string> summary = Events(run.lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  // The summary has to be the very last line, so a reader of the JSON may treat it as the end of
  // the run.
  EXPECT_EQ(run.lines.back(), summary[0]);
  EXPECT_EQ(JsonField(summary[0], "messages"), "5");
  // The first connection is not a reconnect, so a station that stays up gives 0.
  EXPECT_EQ(JsonField(summary[0], "reconnects"), "0");
  EXPECT_EQ(JsonField(summary[0], "ever_connected"), "true");
  EXPECT_EQ(JsonField(summary[0], "meaning"), "connected");
  EXPECT_GT(JsonTimeMs(summary[0]), 0);
  EXPECT_GT(std::stod(JsonField(summary[0], "connected_seconds")), 0.0);
}

// Three lines in one send are one block, so one message with the driver's
// default framing: what --eol and --burst are for.
TEST(HostToolTest, BurstOfLinesIsOneMessageInBlockFraming) {
  // {n} counts lines, not sends: the first send carries L1 to L3 and the second L4 to L6. With
  // --count 2 the host therefore stops after six lines, and the line ends stay inside the text.
  RunningStation station =
      StartStation({"--text", "L{n}", "--eol", "lf", "--burst", "3",
                    "--every", kSeparateSendsMs});
  ASSERT_NE(station.port, 0) << station.process->err();
  const HostRun run = RunHost({"--count", "2", "--json", "--duration", "15",
                               "127.0.0.1:" + std::to_string(station.port)});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> messages = Events(run.lines, "message");
  ASSERT_EQ(messages.size(), 2u) << run.out;
  EXPECT_EQ(JsonField(messages[0], "text"), "L1\nL2\nL3\n");
  EXPECT_EQ(JsonField(messages[1], "text"), "L4\nL5\nL6\n");
}

// The same sends with --lines: each line a message of its own, its end
// left out.
TEST(HostToolTest, LinesOptionMakesEachLineAMessage) {
  // Six messages are two bursts of three. The ends are CR LF here, so a text of exactly "L1" also
  // shows that both bytes were taken off, not just the LF.
  RunningStation station =
      StartStation({"--text", "L{n}", "--eol", "crlf", "--burst", "3",
                    "--every", kSeparateSendsMs});
  ASSERT_NE(station.port, 0) << station.process->err();
  const HostRun run = RunHost({"--lines", "--count", "6", "--json",
                               "--duration", "15",
                               "127.0.0.1:" + std::to_string(station.port)});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> messages = Events(run.lines, "message");
  ASSERT_EQ(messages.size(), 6u) << run.out;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(JsonField(messages[i], "text"), "L" + std::to_string(i + 1));
  }
}

// No station is named on the command line: the demo brings its own, and the host must still stop
// at the third message with exit 0.
TEST(HostToolTest, DemoEndsByItselfAfterItsCount) {
  const HostRun run = RunHost({"--demo", "--count", "3", "--json", "--duration", "15"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> texts = DemoTexts();
  const std::vector<std::string> messages = Events(run.lines, "message");
  ASSERT_EQ(messages.size(), 3u) << run.out;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(JsonField(messages[i], "number"), std::to_string(i + 1));
    // The demo sends its texts in the order of DemoTexts, so message 1 is texts[0]. The index
    // stays in range as long as that list holds at least three.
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
  // The address is taken from what the tool printed and then looked for in the later lines, which
  // ties them to the station it announced.
  const std::string station = run.lines[1].substr(listening.size());
  const std::vector<std::string> texts = DemoTexts();
  // The search starts at the two spaces before the address, so whatever the line begins with is
  // left unchecked.
  EXPECT_NE(run.lines[2].find("  " + station + "  connected"),
            std::string::npos) << run.lines[2];
  EXPECT_NE(run.lines[3].find("  " + station + "  0001|" + texts[0]),
            std::string::npos) << run.lines[3];
  EXPECT_NE(run.lines[4].find("  " + station + "  0002|" + texts[1]),
            std::string::npos) << run.lines[4];
  // A result of 0 means the line starts with this text. The search ends at the comma, as what
  // follows depends on the run.
  EXPECT_EQ(run.lines[5].find(station + ": 2 messages, 0 reconnects, "), 0u)
      << run.lines[5];
}

// The parameter is the signal's number; both signals must lead to the same orderly end.
class HostStopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(HostStopSignalTest, ClosesCleanlyWithASummary) {
  if (RunsUnderEmulator()) GTEST_SKIP() << kSignalsUnderEmulator;
  RunningStation station = StartStation({"--text", "tick {n}", "--every", "20"});
  ASSERT_NE(station.port, 0);
  ChildProcess host;
  ASSERT_TRUE(host.Start({HostPath(), "--json", "--duration", "60",
                          "127.0.0.1:" + std::to_string(station.port)}));
  std::string line;
  // A message must have arrived before the signal is sent: exit 0 depends on a station having been
  // connected, and a stop before that gives 1, as SignalWithNoStationEverConnectedExits1 checks.
  ASSERT_TRUE(host.WaitForLine(
      [](const std::string& l) { return JsonField(l, "event") == "message"; },
      kToolPatience, &line))
      << host.out() << host.err();
  // Taken before the signal is sent, so that delivery counts too, and from the steady clock, which
  // a change of the system's time does not move.
  const auto signalled = std::chrono::steady_clock::now();
  host.Signal(GetParam());
  int code = -1;
  ASSERT_TRUE(host.Wait(kToolPatience, &code));
  // One second is far below the 60 of --duration, so a host that ignored the signal and ran out
  // its time could not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled,
            std::chrono::seconds(1));
  EXPECT_EQ(code, 0) << host.err();
  const std::vector<std::string> lines = host.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(JsonField(lines.back(), "event"), "summary");
  // More messages may come in between the first one and the signal, so the summary is compared
  // with the message lines printed, not with a fixed number.
  EXPECT_EQ(JsonField(lines.back(), "messages"),
            std::to_string(Events(lines, "message").size()));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostStopSignalTest,
                         ::testing::Values(SIGINT, SIGTERM),
    [](const ::testing::TestParamInfo<int>& info) {
      // Test names may hold only letters, digits and underscores; without this function the two
      // cases would be named 0 and 1.
      return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
    });

TEST(HostToolTest, StationThatIsNotThereIsReportedNotConnected) {
  // A port that was just free: a station's, after it has gone.
  uint16_t port = 0;
  {
    RunningStation gone = StartStation({"--text", "x"});
    ASSERT_NE(gone.port, 0);
    port = gone.port;
    gone.process->Signal(SIGTERM);
    int code = -1;
    // The station's process must have ended before the host starts: only then is its listening
    // socket closed, and a connect to the port refused instead of accepted.
    ASSERT_TRUE(gone.process->Wait(kToolPatience, &code));
  }
  // Here --duration is what ends the run, as no message can arrive to be counted.
  const HostRun run = RunHost({"--json", "--duration", "0.5",
                           "127.0.0.1:" + std::to_string(port)});
  // No station was ever connected: the run failed.
  ASSERT_EQ(run.code, 1) << run.err;
  const std::vector<std::string> states = Events(run.lines, "state");
  // One line, however often it is tried again, with the link library's
  // reason and its next try.
  ASSERT_EQ(states.size(), 1u) << run.out;
  EXPECT_EQ(JsonField(states[0], "status"), "10");
  EXPECT_EQ(JsonField(states[0], "meaning"), "not connected");
  EXPECT_EQ(JsonField(states[0], "reason"), "refused") << states[0];
  const std::string next_try = JsonField(states[0], "next_try_ms");
  // std::stoll throws on an empty string, so a missing field has to stop the test here.
  ASSERT_FALSE(next_try.empty()) << states[0];
  // The first retry's delay, less the time since the failure.
  EXPECT_GE(std::stoll(next_try), 0) << states[0];
  EXPECT_LE(std::stoll(next_try), 2000) << states[0];
  const std::vector<std::string> summary = Events(run.lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(JsonField(summary[0], "messages"), "0");
  EXPECT_EQ(JsonField(summary[0], "ever_connected"), "false");
  EXPECT_EQ(JsonField(summary[0], "reason"), "refused");
}

// Stopped by a signal with no station ever reached: exit status 1 too.
TEST(HostToolTest, SignalWithNoStationEverConnectedExits1) {
  if (RunsUnderEmulator()) GTEST_SKIP() << kSignalsUnderEmulator;
  ::tcpmsg::test::BlackholeListener hole;
  ASSERT_TRUE(hole.ok());
  ChildProcess host;
  ASSERT_TRUE(host.Start({HostPath(), "--json", "--duration", "60",
                          "127.0.0.1:" + std::to_string(hole.port())}));
  std::string line;
  // The state line shows that the host is up and has reported the station as down. A SIGTERM sent
  // right after Start could reach it before it handles signals, and the default action would end
  // it without a summary.
  ASSERT_TRUE(host.WaitForLine(
      [](const std::string& l) { return JsonField(l, "event") == "state"; },
      kToolPatience, &line))
      << host.out() << host.err();
  host.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(host.Wait(kToolPatience, &code));
  // Same signal as in HostStopSignalTest but another status: what decides between 0 and 1 is
  // whether a station was ever connected, not how the run was stopped.
  EXPECT_EQ(code, 1) << host.err();
  const std::vector<std::string> lines = host.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(JsonField(lines.back(), "event"), "summary");
  EXPECT_EQ(JsonField(lines.back(), "ever_connected"), "false");
}

TEST(HostToolTest, TwoNamesOfOneEndpointAreWarnedOfOnceAtStart) {
  RunningStation station = StartStation({"--text", "x", "--every", "50"});
  ASSERT_NE(station.port, 0);
  const std::string port = std::to_string(station.port);
  const HostRun run =
      RunHost({"--json", "--duration", "0.5", "127.0.0.1:" + port,
               "127.0.0.1:0" + port, "127.0.0.1:00" + port});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> warnings = Events(run.lines, "warning");
  // Three names of one endpoint give a single line that lists them all, not one line for each
  // pair. The first name on the command line is the one that gets the messages.
  ASSERT_EQ(warnings.size(), 1u) << run.out;
  EXPECT_EQ(JsonField(warnings[0], "text"),
            "stations 127.0.0.1:" + port + ", 127.0.0.1:0" + port +
                " and 127.0.0.1:00" + port +
                " name the same endpoint (host 127.0.0.1, port " + port +
                "): they share one connection, and its messages go to "
                "127.0.0.1:" + port + " only");
  // At start: before the first poll's state lines.
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1], warnings[0]);
}

// A station that sends one message on each connection and then closes it,
// `connections` times, then stops listening.
class ClosingStation {
 public:
  // The address is bound with port 0, which lets the kernel choose a free one, and getsockname
  // reads the choice back. If any step fails, port() stays 0 and no thread is started; the test
  // checks for that.
  explicit ClosingStation(int connections) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address),
             sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last: the thread uses listener_, and the port must be known before anyone can
    // connect. After this the thread alone touches listener_ until it is joined.
    thread_ = std::thread([this, connections] { Serve(connections); });
  }

  // The order matters. stop_ ends any wait in Readable, join then waits for Serve to return, and
  // only after that may listener_ be read, as it is a plain int that Serve changes. A value of -1
  // means Serve has closed it already.
  ~ClosingStation() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

  uint16_t port() const { return port_; }

 private:
  // Waits up to 100 ms for fd to be readable; false on a stop request.
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_.load()) {
      if (poll(&p, 1, 100) == 1) return true;
    }
    return false;
  }

  // Runs on thread_ and serves one connection at a time, numbering the messages from 1. When told
  // to stop it returns at once and leaves listener_ open for the destructor.
  void Serve(int connections) {
    for (int k = 1; k <= connections; ++k) {
      if (!Readable(listener_)) return;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const std::string message = "msg " + std::to_string(k);
      ssize_t ignored = send(client, message.data(), message.size(), 0);
      (void)ignored;
      // Half-close, then wait for the host's side to close too.
      shutdown(client, SHUT_WR);
      char buffer[64];
      // Reads and drops what the host sends until it closes its side. Closing a socket that still
      // holds unread data resets the connection, and a reset could cost the host the message just
      // sent.
      while (Readable(client) && read(client, buffer, sizeof buffer) > 0) {
      }
      close(client);
    }
    // Closed here and not in the destructor, so that further connects fail while the test is still
    // running. The -1 keeps the destructor from closing the descriptor a second time, when its
    // number may belong to another file.
    close(listener_);
    listener_ = -1;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HostToolTest, StationThatClosesAfterEachMessageIsSeenReconnecting) {
  constexpr int kConnections = 30;
  ClosingStation station(kConnections);
  ASSERT_NE(station.port(), 0);
  const std::string name = "127.0.0.1:" + std::to_string(station.port());
  // --count equals the number of connections, so the host can reach it only by getting the one
  // message of each; a single lost message would leave it running until --duration.
  const HostRun run = RunHost({"--json", "--interval", "20", "--count",
                               std::to_string(kConnections), "--duration",
                               "15", name});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> messages = Events(run.lines, "message");
  ASSERT_EQ(messages.size(), static_cast<size_t>(kConnections)) << run.out;
  for (int k = 1; k <= kConnections; ++k) {
    // The texts are numbered by connection, so this shows that none was lost, repeated or out of
    // order.
    EXPECT_EQ(JsonField(messages[k - 1], "text"), "msg " + std::to_string(k));
  }
  size_t connected = 0;
  size_t ended = 0;
  for (const std::string& state : Events(run.lines, "state")) {
    // The comparison adds 1 or 0, so these are counts of the state lines of each sort.
    connected += JsonField(state, "status") == "0";
    ended += JsonField(state, "reason") == "closed by peer";
  }
  // Once the station has taken its last connection, a reconnect that the
  // kernel completed in the listener's backlog may still be seen connected
  // before the listener's close resets it: one connection more, at most.
  EXPECT_GE(connected, static_cast<size_t>(kConnections)) << run.out;
  EXPECT_LE(connected, kConnections + 1u) << run.out;
  // One less than the connections, as the host stops at its last message and may not see that
  // connection end: at least 29 for 30.
  EXPECT_GE(ended, kConnections - 1u) << run.out;
  const std::vector<std::string> summary = Events(run.lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  // Compared with the connections the host itself reported, so it holds with or without the extra
  // one: 30 give 29 reconnects, 31 give 30.
  EXPECT_EQ(JsonField(summary[0], "reconnects"), std::to_string(connected - 1));
}

// One healthy station and three whose connects are never answered, with a
// connect timeout long enough that waiting for one would show: the healthy
// one is read on time, and a stop is quick.
TEST(HostToolTest, BlackholedStationsDoNotHoldUpAHealthyOne) {
  ::tcpmsg::test::BlackholeListener holes[3];
  for (const auto& hole : holes) ASSERT_TRUE(hole.ok());
  RunningStation station = StartStation({"--text", "tick {n}", "--every", "100"});
  ASSERT_NE(station.port, 0);
  const std::string healthy = "127.0.0.1:" + std::to_string(station.port);
  constexpr int kIntervalMs = 100;
  ChildProcess host;
  // The healthy station stands between the silent ones, so a host that waited for each station in
  // turn would have to get past a hole to reach it. The 10000 ms reply timeout makes such a wait
  // stand out.
  ASSERT_TRUE(host.Start({HostPath(), "--json", "--reply-timeout", "10000",
                          "--interval", std::to_string(kIntervalMs),
                          "--duration", "60",
                          "127.0.0.1:" + std::to_string(holes[0].port()),
                          healthy,
                          "127.0.0.1:" + std::to_string(holes[1].port()),
                          "127.0.0.1:" + std::to_string(holes[2].port())}));
  // About three seconds of messages.
  int seen = 0;
  std::string line;
  // The count is tested first, so no further line is waited for once 30 have come. A wait that
  // runs out ends the loop early and leaves seen short.
  while (seen < 30 &&
         host.WaitForLine(
             [](const std::string& l) {
               return JsonField(l, "event") == "message";
             },
             kToolPatience, &line)) {
    ++seen;
  }
  const auto signalled = std::chrono::steady_clock::now();
  host.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(host.Wait(kToolPatience, &code));
  // Two seconds are well under the 10 of the reply timeout, so a stop that waited for an
  // unanswered connect would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled,
            std::chrono::seconds(2));
  EXPECT_EQ(code, 0) << host.err();
  // Checked only now, after the host has ended, so that a failure shows its whole output.
  ASSERT_EQ(seen, 30) << host.out();

  // -1 means no message yet: the first one has nothing before it and gives no gap. Times at 100,
  // 200 and 450 ms would give a longest gap of 250.
  int64_t last = -1;
  int64_t longest = 0;
  for (const std::string& message : Events(host.OutLines(), "message")) {
    EXPECT_EQ(JsonField(message, "station"), healthy);
    // The times are the tool's own, so a delay in this test's reading does not count as a gap.
    const int64_t at = JsonTimeMs(message);
    if (last >= 0) longest = std::max(longest, at - last);
    last = at;
  }
  // With an interval of 100 ms the limit is 1400 ms: room for a loaded machine, yet far less than
  // one 10000 ms wait for a silent station.
  EXPECT_LE(longest, 4 * kIntervalMs + 1000) << host.out();
}

TEST(HostToolTest, TraceShowsTheDriversLines) {
  const HostRun run = RunHost(
      {"--demo", "--count", "1", "--trace", "--json", "--duration", "15"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> traces = Events(run.lines, "trace");
  ASSERT_FALSE(traces.empty()) << run.out;
  EXPECT_NE(JsonField(traces[0], "text").find("LIRU Vigilancia puerto 0mS"),
            std::string::npos);
  // The place of this line in the trace is not fixed, so any trace line may supply it, whereas the
  // text above has to be in the first one.
  bool new_station = false;
  for (const std::string& t : traces) {
    new_station |= JsonField(t, "text").find("NEW STATION 127.0.0.1:") !=
                   std::string::npos;
  }
  EXPECT_TRUE(new_station) << run.out;
}

// An environment variable for the tools this test starts, which inherit
// the test's environment; each test runs in a process of its own.
class ScopedEnv {
 public:
  // The 1 replaces a value that is already set. Only the pointer to the name is kept, so the name
  // must outlive this object, as a string literal does.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  // Removes the variable; a value it had before is not put back.
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* const name_;
};

// A file that cannot be opened gives an empty string, so a missing trace shows up in the caller as
// text not found.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The tool reads the link library's trace through the tap, and the file
// a user named still gets every line.
TEST(HostToolTest, UsersTraceFileIsWrittenWhileTheToolReadsTheTrace) {
  // mkdtemp writes the folder's name over the X's, so this has to be an array that can be changed;
  // afterwards pattern is the path itself.
  char pattern[] = "/tmp/tcpmsg-host-trace-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path trace = fs::path(pattern) / "trace.log";
  HostRun run;
  {
    // The variable is set just for the time of the run. HostRun is declared outside this block so
    // that the results outlive it.
    ScopedEnv env("VEXLINK_TRACE", trace.string());
    run = RunHost({"--demo", "--count", "1", "--json", "--duration", "15"});
  }
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> states = Events(run.lines, "state");
  ASSERT_FALSE(states.empty()) << run.out;
  EXPECT_EQ(JsonField(states[0], "meaning"), "connected");
  const std::string written = ReadFile(trace);
  // One line from the driver and one from the link library are looked for, as both write to the
  // same trace.
  EXPECT_NE(written.find("NEW STATION 127.0.0.1:"), std::string::npos)
      << written;
  EXPECT_NE(written.find("vexlink connected 127.0.0.1:"), std::string::npos)
      << written;
  // With an error_code, remove_all reports a failure instead of throwing, so a folder left behind
  // does not fail the test.
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

TEST(HostToolTest, MissingDriverExits3WithItsPath) {
  // The station name is there because the tool exits with 2 when none is given, before the driver
  // would matter.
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

// With another vendor's link library: what the status codes tell, no next
// try, a still-down line all the same; options that need ours refused.
class ForeignLinkTest : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each parameter is an option with its value, if it has one. Element 0 is the option's name and
// the only part the message repeats: for "--framing lines:4660" it must begin with "tcpmsg-host:
// --framing: ".
TEST_P(ForeignLinkTest, OptionThatNeedsOurLinkLibraryExits3) {
  std::vector<std::string> args = {"--driver", TCPMSG_FOREIGN_DRIVER_PATH};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  args.push_back("plc1");
  const HostRun run = RunHost(args);
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.err.find("tcpmsg-host: " + GetParam()[0] + ": the link library "
                         "that " TCPMSG_FOREIGN_DRIVER_PATH " loaded "),
            0u)
      << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, ForeignLinkTest,
    ::testing::Values(std::vector<std::string>{"--lines"},
                      std::vector<std::string>{"--framing", "lines:4660"},
                      std::vector<std::string>{"--trace"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
      return ::tcpmsg::test::ArgsName(info.param);
    });

TEST(HostToolTest, ForeignLinkLibraryShowsTheStatusCodesOnly) {
  const HostRun run = RunHost({"--driver", TCPMSG_FOREIGN_DRIVER_PATH,
                               "--json", "--duration", "0.3", "plc1"});
  EXPECT_EQ(run.code, 1) << run.err;
  ASSERT_FALSE(run.lines.empty()) << run.err;
  // 9.99 tells this driver from the usual one, which reports 1.01, so the checks below do look at
  // the foreign one.
  EXPECT_EQ(JsonField(run.lines[0], "version"), "9.99");
  const std::vector<std::string> states = Events(run.lines, "state");
  ASSERT_EQ(states.size(), 1u) << run.out;
  // The raw line is searched because the key itself must be absent, which an empty result from
  // JsonField might not tell apart from an empty value.
  EXPECT_EQ(states[0].find("reason"), std::string::npos) << states[0];
  EXPECT_EQ(states[0].find("next_try_ms"), std::string::npos) << states[0];
}

// The default search, with a copy of the tool in a folder of its own.
TEST(HostToolTest, DefaultSearchBesideTheToolThenInDriverThenInstalled) {
  char pattern[] = "/tmp/tcpmsg-host-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root(pattern);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "driver");
  // The macro must hold a relative path: joining an absolute one with / would drop root, and the
  // test would write outside its own folder.
  fs::create_directories(root / TCPMSG_INSTALL_LIBDIR);
  const fs::path tool = root / "bin" / "tcpmsg-host";
  // A real copy and not a link, so that the tool's own folder is root/bin however it finds out
  // where it is.
  fs::copy_file(HostPath(), tool);
  const fs::path beside = root / "bin" / "libtcpmsg.so";
  const fs::path in_driver = root / "driver" / "libtcpmsg.so";
  const fs::path installed = root / TCPMSG_INSTALL_LIBDIR / "libtcpmsg.so";

  // No driver is in place yet. The error must list the three places in the order they are
  // searched.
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
    // Filled from the last place searched to the first, and earlier links stay: in the second pass
    // both installed and in_driver exist, and in_driver must win. The path reported is the link's,
    // not that of the file it points to.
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
  // The newline is part of the match, so a longer version that merely begins with the expected one
  // does not pass.
  EXPECT_EQ(run.out.find(std::string("tcpmsg-host ") + TCPMSG_TOOLS_VERSION +
                         "\n"),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("version 1.01"), std::string::npos);
}

TEST(HostToolTest, HelpExits0WithTheUsage) {
  const HostRun run = RunHost({"--help"});
  EXPECT_EQ(run.code, 0);
  // Usage that was asked for goes to standard output with exit 0; after a mistake it goes to
  // standard error with exit 2, as HostUsageTest checks.
  EXPECT_EQ(run.out.find("Usage: tcpmsg-host"), 0u);
}

// reason is only the beginning of the message after "tcpmsg-host: ", so a case can leave out the
// wording that follows.
struct UsageCase {
  std::vector<std::string> args;
  std::string reason;
};

// gtest finds this by the argument's type, so it must stay in the namespace of UsageCase. Without
// it a failed case would be printed as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

class HostUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(HostUsageTest, Exits2WithReasonAndUsage) {
  const HostRun run = RunHost(GetParam().args);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err.find("tcpmsg-host: " + GetParam().reason), 0u) << run.err;
  EXPECT_NE(run.err.find("Usage: tcpmsg-host"), std::string::npos);
  // Nothing may reach standard output, so a script that reads it never takes usage text for data.
  EXPECT_EQ(run.out, "");
}

// In "--interval plc" the name is taken as the option's value, so the complaint is about the value
// and not about a missing station. Only an option at the very end, like --duration here, needs a
// value it did not get. 99999 is above 65535, the highest port.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostUsageTest,
    ::testing::Values(
        UsageCase{{}, "no station given"},
        UsageCase{{"--bogus", "plc"}, "unknown option --bogus"},
        UsageCase{{"--count", "many", "plc"}, "--count takes"},
        UsageCase{{"--interval", "plc"}, "--interval takes"},
        UsageCase{{"--header", "XX", "plc"}, "--header takes RX or TX"},
        UsageCase{{"plc:99999"}, "station name 'plc:99999'"},
        UsageCase{{"plc", "--duration"}, "--duration needs a value"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) {
      return ::tcpmsg::test::ArgsName(info.param.args);
    });

}  // namespace
}  // namespace test
}  // namespace tcpmsg_tools
