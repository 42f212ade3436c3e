// tcpmsg-station as a user runs it, read by tcpmsg-host.

#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/child_process.h"
#include "tests/tools/tool_runner.h"
#include "tests/support/case_name.h"

namespace tcpmsg_tools {
namespace test {
namespace {

// Runs tcpmsg-host against the local port and returns the text of each message event. The host
// ends after count messages; the duration of 15 seconds bounds the run if fewer arrive. The checks
// here do not abort, so the caller still gets what was received and can compare it.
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

// Four lines that give three messages: the "\r" before the line feed is dropped, the empty line is
// skipped, and the quotes and the backslash must come through the host's JSON output unchanged.
const char kLines[] = "PUMP ON\r\n\nLEVEL 42 %\n\"quoted\" \\ back\n";
// Sends made in quick succession may reach the driver as one block; a
// pause well above a busy machine's scheduling delays keeps them apart.
const std::vector<std::string> kApart = {"--every", "100"};
const std::vector<std::string> kExpected = {"PUMP ON", "LEVEL 42 %",
                                            "\"quoted\" \\ back"};

// The first messages are not lost although the host starts after the station, because the feed
// waits for a client before it takes any.
TEST(StationToolTest, LinesOfStandardInputAreMessages) {
  const std::string input = kLines;
  RunningStation station = StartStation(kApart, &input);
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
  // The signal part comes last, so that the checks above have already run where signals cannot be
  // tested.
  if (RunsUnderEmulator()) GTEST_SKIP() << kSignalsUnderEmulator;
  station.process->Signal(SIGTERM);
  int code = -1;
  EXPECT_TRUE(station.process->Wait(kToolPatience, &code));
  EXPECT_EQ(code, 0);
}

TEST(StationToolTest, LinesOfAFileAreMessages) {
  char path[] = "/tmp/tcpmsg-station-test-XXXXXX";
  // mkstemp writes the final name over the X's, which is why path is a writable array and not a
  // pointer to a literal.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The size of the array includes the terminating zero byte, which must not end up in the file.
  ASSERT_EQ(write(fd, kLines, sizeof kLines - 1),
            static_cast<ssize_t>(sizeof kLines - 1));
  close(fd);
  std::vector<std::string> args = {"--file", path};
  args.insert(args.end(), kApart.begin(), kApart.end());
  RunningStation station = StartStation(args);
  ASSERT_NE(station.port, 0) << station.process->err();
  EXPECT_EQ(HostTexts(station.port, 3), kExpected);
  // The station reads from this path, so the file goes only after the host has its messages.
  unlink(path);
}

TEST(StationToolTest, GeneratedMessagesStopAtTheirCount) {
  // The "100%s" shows that the text is never used as a printf format: only {n} is replaced.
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
    // Joining the texts drops the borders between messages and leaves only the order and content
    // of the bytes to compare.
    all += JsonField(line, "text");
  }
  // With no pause the sends may reach the driver merged; the bytes may not.
  EXPECT_EQ(all, "n=1 100%sn=2 100%sn=3 100%sn=4 100%s");
}

TEST(StationToolTest, BusyPortExits1) {
  RunningStation first = StartStation({"--text", "x"});
  ASSERT_NE(first.port, 0);
  ChildProcess second;
  // The port the first station was given is asked for again while that station still holds it.
  ASSERT_TRUE(second.Start({StationPath(), "--port", std::to_string(first.port),
                            "--text", "x"}));
  int code = -1;
  ASSERT_TRUE(second.Wait(kToolPatience, &code));
  // Status 1 stands for a failure while starting or running; a wrong command line exits with 2, as
  // the usage cases below check.
  EXPECT_EQ(code, 1);
  EXPECT_NE(second.err().find("cannot listen on 127.0.0.1:" +
                              std::to_string(first.port)),
            std::string::npos)
      << second.err();
}

TEST(StationToolTest, MissingFileExits1) {
  ChildProcess station;
  // Port 0 keeps a busy port from being the reason for the exit.
  ASSERT_TRUE(station.Start(
      {StationPath(), "--port", "0", "--file", "/nonexistent/lines.txt"}));
  int code = -1;
  ASSERT_TRUE(station.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(station.err().find("cannot open /nonexistent/lines.txt"),
            std::string::npos);
}

// Every message "<n>;" for n from 1 to count, as one stream.
std::string CountedStream(int count, const std::string& padding = "") {
  // CountedStream(3) is "1;2;3;", and with a padding of ".." it is "..1;..2;..3;". It builds what
  // the station sends for the text padding + "{n};", so it can be compared byte for byte.
  std::string stream;
  for (int n = 1; n <= count; ++n) {
    stream += padding + std::to_string(n) + ";";
  }
  return stream;
}

// Looks only at the output collected so far and does not wait. To show that something was not
// printed, first wait for a later line.
bool PrintedLine(const ChildProcess& process, const std::string& text) {
  return process.out().find(text) != std::string::npos;
}

// Waits for a line of the process's output that holds text.
bool PrintsLine(ChildProcess* process, const std::string& text,
                std::chrono::milliseconds patience = kToolPatience) {
  std::string line;
  return process->WaitForLine(
      [&text](const std::string& l) {
        return l.find(text) != std::string::npos;
      },
      patience, &line);
}

// The end of a burst that every client got whole: the source ran out, and
// the station never dropped a client.
void ExpectBurstEndedWithoutADrop(ChildProcess* station, int count) {
  // The wait comes first, so that the output checked below reaches at least to the end of the
  // source. Call this while the client is still open, since its own leaving would be logged as a
  // disconnect too.
  EXPECT_TRUE(PrintsLine(station, "source ended after " +
                                      std::to_string(count) + " messages"))
      << station->out();
  EXPECT_FALSE(PrintedLine(*station, "disconnected")) << station->out();
}

TEST(StationToolTest, ClientThatReadsContinuouslyGetsAWholeBurst) {
  // With no pause, the 5000 messages go out as fast as the client and its buffers allow.
  RunningStation station =
      StartStation({"--text", "{n};", "--every", "0", "--count", "5000"});
  ASSERT_NE(station.port, 0);
  LoopbackClient client(station.port);
  ASSERT_TRUE(client.connected());
  const std::string expected = CountedStream(5000);
  EXPECT_EQ(client.ReadUntil(expected.size(), kToolPatience), expected);
  ExpectBurstEndedWithoutADrop(station.process.get(), 5000);
}

// Each text ended as asked, in sends of three (the last send shorter).
TEST(StationToolTest, LineEndsAndBurstsOnTheWire) {
  RunningStation station =
      StartStation({"--text", "T{n}", "--every", "0", "--count", "7",
                    "--eol", "crlf", "--burst", "3"});
  ASSERT_NE(station.port, 0);
  LoopbackClient client(station.port);
  ASSERT_TRUE(client.connected());
  // Seven texts with a burst of three make sends of 3, 3 and 1. TCP does not keep those borders,
  // so only the 28 bytes and their order are checked.
  const std::string expected =
      "T1\r\nT2\r\nT3\r\nT4\r\nT5\r\nT6\r\nT7\r\n";
  EXPECT_EQ(client.ReadUntil(expected.size(), kToolPatience), expected);
  EXPECT_TRUE(PrintsLine(station.process.get(), "source ended after 7 messages"))
      << station.process->out();
}

TEST(StationToolTest, ClientThatStopsReadingIsKeptAndThenGetsEverything) {
  // 5000 messages of 8 KB: far more than the socket buffers and the
  // client's outbox hold together, so the source must wait for the client.
  const std::string padding(8000, '.');
  // About 40 MB in all.
  RunningStation station = StartStation(
      {"--text", padding + "{n};", "--every", "0", "--count", "5000"});
  ASSERT_NE(station.port, 0);
  LoopbackClient client(station.port);
  ASSERT_TRUE(client.connected());
  // Gives the station time to fill the buffers. With the client not reading, it must not have
  // reached the end of its source by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(PrintedLine(*station.process, "source ended"))
      << station.process->out();

  const std::string expected = CountedStream(5000, padding);
  const std::string& got = client.ReadUntil(expected.size(), kToolPatience);
  // The size is checked first, and the contents with a bare ==, so that a mismatch does not print
  // both 40 MB strings.
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  ExpectBurstEndedWithoutADrop(station.process.get(), 5000);
}

TEST(StationToolTest, EndlessLineExits1WithoutReadingItIntoMemory) {
  ChildProcess station;
  // /dev/zero never ends and never yields a line feed, so only the limit on the length of a line
  // can bring the station to an exit.
  ASSERT_TRUE(station.Start(
      {StationPath(), "--port", "0", "--file", "/dev/zero"}));
  int code = -1;
  ASSERT_TRUE(station.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(station.err().find("tcpmsg-station: /dev/zero: line 1 is longer "
                               "than 65536 bytes"),
            std::string::npos)
      << station.err();
  // The failure must not be reported as a normal end of the source as well.
  EXPECT_FALSE(PrintedLine(station, "source ended")) << station.out();
}

// Seconds of CPU the process has used, from /proc/<pid>/stat.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold spaces and parentheses, so the whole text is read and split
  // only after the last closing parenthesis.
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is field 3,
  // utime and stime are fields 14 and 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // i is the field's number as the stat file counts them, so it starts at 3. If the file could not
  // be parsed that far, the times stay 0.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // The times are in clock ticks: at 100 ticks a second, 150 ticks are 1.5 seconds.
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// Counts the entries of the process's fd directory. The descriptor opened to list them belongs to
// the test, so it does not count for another process.
size_t OpenDescriptors(pid_t pid) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The call
// needs an #if of its own, because a preprocessor that does not know __has_feature could not parse
// it on the same line as the defined() test.
#    define TCPMSG_SANITIZER_BUILD 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// The same value as above, so a compiler that meets both definitions accepts the second.
#  define TCPMSG_SANITIZER_BUILD 1
#endif

TEST(StationToolTest, OutOfDescriptorsBacksOffAndRecovers) {
#if defined(TCPMSG_SANITIZER_BUILD)
  GTEST_SKIP() << "in the sanitizer build, UBSan's vptr check opens a pipe "
                  "of its own to read memory, and reports a false error "
                  "once the station has no descriptor left";
#endif
  RunningStation station = StartStation({"--text", "hello", "--every", "100"});
  ASSERT_NE(station.port, 0);
  const pid_t pid = station.process->pid();
  rlimit limit{};
  // Reads the limits of the running station first, so that only the soft limit changes and the
  // hard limit is written back as it was.
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  // The limit bounds the descriptor numbers, not the clients. With 9 open and no gaps in their
  // numbers it becomes 11: two more descriptors fit, and the next accept() fails.
  limit.rlim_cur = OpenDescriptors(pid) + 2;
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

  // Connects complete in the listener's backlog even when accept() fails.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  std::string line;
  const auto failing = [](const std::string& l) {
    return l.find("cannot accept clients") != std::string::npos;
  };
  bool failed = false;
  // Clients are added one at a time, each with up to 500 ms for the failure to be reported,
  // because how many fit depends on the station's free descriptors. Sixteen is well above the two
  // that were left.
  for (int i = 0; i < 16 && !failed; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(station.port));
    failed = station.process->WaitForLine(failing, std::chrono::milliseconds(500),
                                          &line);
  }
  ASSERT_TRUE(failed) << station.process->out();
  // The line must give the system's reason, which shows that it was the descriptor limit that
  // stopped the accept.
  EXPECT_NE(line.find("(Too many open files)"), std::string::npos) << line;

  // One more waits in the backlog meanwhile.
  LoopbackClient waiting(station.port);
  // The kernel completes this connection by itself; the station has not taken it yet.
  ASSERT_TRUE(waiting.connected());

  // Waiting, not spinning: a retry loop would take most of a core.
  const double cpu_before = CpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The second of sleep may cost at most a quarter of a core.
  EXPECT_LT(CpuSeconds(pid) - cpu_before, 0.25);

  // Descriptors come free: the waiting client is taken, and new ones too.
  clients.clear();
  EXPECT_TRUE(PrintsLine(station.process.get(), "accepting clients again"))
      << station.process->out();
  // This text can only come after the station has accepted the client that was in the backlog. The
  // message repeats every 100 ms, so a client taken late still gets one.
  EXPECT_EQ(waiting.ReadUntil(5, kToolPatience), "hello");
  LoopbackClient late(station.port);
  EXPECT_EQ(late.ReadUntil(5, kToolPatience), "hello");
  // One line for the spell of failures, not one per retry. (A spell may
  // start again while the closed clients are being let go.)
  size_t reports = 0;
  // Counting stops at the first recovery, so a later spell does not add to it. failing gives a
  // bool, which adds 0 or 1.
  for (const std::string& l : station.process->OutLines()) {
    if (l.find("accepting clients again") != std::string::npos) break;
    reports += failing(l);
  }
  EXPECT_EQ(reports, 1u) << station.process->out();
}

// What the station is doing when the signal comes: its arguments set the feed, and client says
// whether somebody is connected and whether they read.
struct StopCase {
  const char* name;
  std::vector<std::string> args;
  enum { kNoClient, kReader, kIdleClient } client;
};

// Prints the name only, since the arguments of one case hold 8000 dots.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StationStopTest : public ::testing::TestWithParam<StopCase> {};

// The bound tells "stops at once" from "finishes a pause or a drain
// first"; what it takes on a quiet machine is well under 200 ms.
TEST_P(StationStopTest, ExitsWithinASecondOfSigterm) {
  if (RunsUnderEmulator()) GTEST_SKIP() << kSignalsUnderEmulator;
  const StopCase& c = GetParam();
  RunningStation station = StartStation(c.args);
  ASSERT_NE(station.port, 0);
  std::unique_ptr<LoopbackClient> client;
  std::atomic<bool> reading{false};
  std::thread reader;
  if (c.client != StopCase::kNoClient) {
    client = std::make_unique<LoopbackClient>(station.port, 4096);
    ASSERT_TRUE(client->connected());
    // The signal must find the client taken in by the station, not still waiting in the backlog.
    ASSERT_TRUE(PrintsLine(station.process.get(), " connected, 1 connected"));
  }
  if (c.client == StopCase::kReader) {
    reading.store(true);
    // SIZE_MAX is never reached, so each call reads until its 50 ms are over and the loop then
    // sees a cleared flag. The thread uses client, which therefore has to live until the join.
    reader = std::thread([&] {
      while (reading.load()) {
        client->ReadUntil(SIZE_MAX, std::chrono::milliseconds(50));
      }
    });
  }
  // Half a second brings the station into the state under test: inside its long pause, held up by
  // the idle client, or past the end of its source.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto signalled = std::chrono::steady_clock::now();
  station.process->Signal(SIGTERM);
  int code = -1;
  const bool exited = station.process->Wait(kToolPatience, &code);
  // Taken before the reader is joined, so that the reader's last 50 ms slice is not charged to the
  // station.
  const auto took = std::chrono::steady_clock::now() - signalled;
  reading.store(false);
  // Joined before the first ASSERT below: leaving the test with a joinable std::thread would
  // terminate the whole program.
  if (reader.joinable()) reader.join();
  ASSERT_TRUE(exited);
  EXPECT_EQ(code, 0) << station.process->err();
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_NE(station.process->out().find("stopped after"), std::string::npos);
}

// The pause of 3600000 ms is an hour, so a station that slept through it would miss the bound by
// far. In "SourceEnded" the single message is long gone, yet the station is still running and must
// react to the signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationStopTest,
    ::testing::Values(
        StopCase{"NoClient", {"--text", "x"}, StopCase::kNoClient},
        StopCase{"LongPauseBetweenMessages",
                 {"--text", "x", "--every", "3600000"},
                 StopCase::kReader},
        StopCase{"ReaderFlatOut", {"--text", "x", "--every", "0"},
                 StopCase::kReader},
        StopCase{"ClientNotReading",
                 {"--text", std::string(8000, '.'), "--every", "0"},
                 StopCase::kIdleClient},
        StopCase{"SourceEnded",
                 {"--text", "x", "--every", "0", "--count", "1"},
                 StopCase::kReader}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      // The names are written out, because the arguments would make one of them thousands of
      // characters long.
      return std::string(info.param.name);
    });

struct UsageCase {
  std::vector<std::string> args;
  std::string reason;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.args);
}

class StationUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Runs the real program, so it covers the exit status and what is printed to standard error, which
// the parser's own tests do not see.
TEST_P(StationUsageTest, Exits2WithReasonAndUsage) {
  ChildProcess station;
  std::vector<std::string> argv = {StationPath()};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  ASSERT_TRUE(station.Start(argv));
  int code = -1;
  ASSERT_TRUE(station.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 2);
  // The reason has to open the error output, with the usage text somewhere after it. The table
  // gives just the beginning of each reason.
  EXPECT_EQ(station.err().find("tcpmsg-station: " + GetParam().reason), 0u)
      << station.err();
  EXPECT_NE(station.err().find("Usage: tcpmsg-station"), std::string::npos);
}

// None of these may get as far as listening or opening a file: "f" need not exist, since the two
// options are refused together first.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationUsageTest,
    ::testing::Values(
        UsageCase{{"--port", "70000"}, "--port takes"},
        UsageCase{{"--bogus"}, "unknown option --bogus"},
        UsageCase{{"stray"}, "unexpected argument 'stray'"},
        UsageCase{{"--file", "f", "--text", "t"}, "--file and --text"},
        UsageCase{{"--count", "2"}, "--count goes with --text"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) {
      return ::tcpmsg::test::ArgsName(info.param.args);
    });

}  // namespace
}  // namespace test
}  // namespace tcpmsg_tools
