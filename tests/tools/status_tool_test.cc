// tcpmsg-host --status as a person sees it: on a terminal (a tmux pane,
// read back with capture-pane) against known stations, and off a terminal.
// Every expected screen is waited for up to a deadline, never slept for.

#include <gtest/gtest.h>

#include <ostream>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackhole_listener.h"
#include "tests/tools/child_process.h"
#include "tests/tools/tool_runner.h"

namespace tcpmsg_tools {
namespace test {
namespace {

constexpr std::chrono::seconds kScreenDeadline(10);

// Whether the link library beside the built driver offers VEXNETGetStats:
// without it the table shows only what the status codes tell.
bool LinkHasStats() {
  void* driver = dlopen(TCPMSG_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  if (driver == nullptr) return false;
  const bool found = dlsym(driver, "VEXNETGetStats") != nullptr;
  dlclose(driver);
  return found;
}

// A loopback port that refuses every connect: bound, never listening, and
// held so that nothing else takes it.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 &&
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
            0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) ==
            0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// tmux's path from PATH; empty when it is not installed.
std::string TmuxPath() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate =
        (end > start ? dirs.substr(start, end - start) : ".") + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// A tmux server of the test's own (its own socket, no user configuration)
// with one pane that runs a command; killed at the end.
class TmuxPane {
 public:
  TmuxPane()
      : socket_("tcpmsg-status-" + std::to_string(getpid())),
        config_(std::string(::testing::TempDir()) + "tcpmsg-status-" +
                std::to_string(getpid()) + ".conf") {
    // The pane stays, with what the program left on it, after it ends; no
    // status line takes a line of the screen.
    std::ofstream(config_) << "set -g remain-on-exit on\n"
                              "set -g status off\n";
  }
  ~TmuxPane() {
    std::string ignored;
    Tmux({"kill-server"}, &ignored);
    std::remove(config_.c_str());
  }

  // Runs command in a pane of width x height with the extra environment.
  bool Start(const std::vector<std::string>& command,
             const std::vector<std::string>& environment, int width,
             int height) {
    std::vector<std::string> args = {"new-session", "-d", "-s", "status",
                                     "-x", std::to_string(width),
                                     "-y", std::to_string(height)};
    for (const std::string& variable : environment) {
      args.push_back("-e");
      args.push_back(variable);
    }
    args.insert(args.end(), command.begin(), command.end());
    std::string out;
    return Tmux(args, &out);
  }

  // The pane's text as shown now.
  std::string Screen() {
    std::string out;
    Tmux({"capture-pane", "-p", "-t", "status"}, &out);
    return out;
  }

  // The pane's scrolled-off lines and then its screen.
  std::string History() {
    std::string out;
    Tmux({"capture-pane", "-p", "-S", "-", "-t", "status"}, &out);
    return out;
  }

  bool Keys(const std::string& keys) {
    std::string out;
    return Tmux({"send-keys", "-t", "status", keys}, &out);
  }

  // Waits until the screen satisfies match; the last screen read goes to
  // *screen either way.
  bool WaitForScreen(const std::function<bool(const std::string&)>& match,
                     std::string* screen) {
    const auto deadline = std::chrono::steady_clock::now() + kScreenDeadline;
    for (;;) {
      *screen = Screen();
      if (match(*screen)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Waits until the pane's program has ended; its exit status in *code.
  bool WaitForExit(int* code) {
    const auto deadline = std::chrono::steady_clock::now() + kScreenDeadline;
    for (;;) {
      std::string out;
      Tmux({"display-message", "-p", "-t", "status",
            "#{pane_dead} #{pane_dead_status}"},
           &out);
      if (out.rfind("1 ", 0) == 0) {
        *code = std::atoi(out.c_str() + 2);
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  bool Tmux(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {TmuxPath(), "-L", socket_, "-f",
                                     config_};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tmux;
    int code = -1;
    if (!tmux.Start(argv) || !tmux.Wait(kToolPatience, &code)) return false;
    *out = tmux.out();
    return code == 0;
  }

  const std::string socket_;
  const std::string config_;
};


// The line of the screen that begins with the station's name, as cells:
// the table's columns lie two or more spaces apart.
std::vector<std::string> Row(const std::string& screen,
                             const std::string& station) {
  size_t start = 0;
  while (start < screen.size()) {
    size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    const std::string line = screen.substr(start, end - start);
    start = end + 1;
    if (line.rfind(station + " ", 0) != 0) continue;
    std::vector<std::string> cells;
    size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      size_t stop = line.find("  ", at);
      if (stop == std::string::npos) stop = line.size();
      if (stop > at) cells.push_back(line.substr(at, stop - at));
      at = stop;
    }
    return cells;
  }
  return {};
}

// The table's columns.
enum Cell {
  kStation, kState, kReason, kInState, kNextTry, kReconnects, kMessages,
  kRate, kUnread, kPaused, kFraming, kAge, kLast, kCells
};

size_t LineOf(const std::string& screen, const std::string& station) {
  return screen.find("\n" + station + " ");
}

#define SKIP_UNLESS_A_TERMINAL_CAN_BE_HAD()                                 \
  do {                                                                      \
    if (RunsUnderEmulator()) {                                              \
      GTEST_SKIP() << "the 32-bit build under qemu-i386: the test drives "  \
                      "a native tmux, not the emulated tool's terminal";    \
    }                                                                       \
    if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed (make test "    \
                                     "installs it)";                        \
  } while (0)

TEST(StatusToolTest, TableShowsEachStationAsItIsAndQLeavesTheSummary) {
  SKIP_UNLESS_A_TERMINAL_CAN_BE_HAD();
  const bool stats = LinkHasStats();
  RunningStation talking =
      StartStation({"--text", "tick {n}", "--every", "200"});
  ASSERT_NE(talking.port, 0) << talking.process->err();
  // Sends 200 messages a second; the host reads every 3 s, and the link
  // library stops reading it at 10 unread messages: paused, but for a
  // moment after each poll.
  RunningStation flooding =
      StartStation({"--text", "flood {n}", "--every", "5"});
  ASSERT_NE(flooding.port, 0) << flooding.process->err();
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  ::tcpmsg::test::BlackholeListener hole;
  ASSERT_TRUE(hole.ok());

  const std::string talk = "127.0.0.1:" + std::to_string(talking.port);
  const std::string flood = "127.0.0.1:" + std::to_string(flooding.port);
  const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());
  const std::string silent = "127.0.0.1:" + std::to_string(hole.port());

  TmuxPane pane;
  ASSERT_TRUE(pane.Start({HostPath(), "--status", "--interval", "3000",
                          "--reply-timeout", "30000", "--duration", "60",
                          talk, refused, silent, flood},
                         {"VEXLINK_MAX_PENDING_BLOCKS=10"}, 200,
                         30));

  std::string screen;
  const bool talking_seen = pane.WaitForScreen(
      [&](const std::string& s) {
        const std::vector<std::string> row = Row(s, talk);
        return row.size() == kCells && row[kState] == "connected" &&
               row[kMessages] != "0" && row[kLast].rfind("tick ", 0) == 0;
      },
      &screen);
  ASSERT_TRUE(talking_seen) << screen;
  EXPECT_NE(screen.find("4 stations: "), std::string::npos) << screen;

  EXPECT_TRUE(pane.WaitForScreen(
      [&](const std::string& s) {
        const std::vector<std::string> row = Row(s, refused);
        return row.size() == kCells &&
               row[kState] == (stats ? "retrying" : "not connected") &&
               row[kReason] == "refused" && row[kMessages] == "0" &&
               row[kLast] == "-";
      },
      &screen))
      << screen;

  EXPECT_TRUE(pane.WaitForScreen(
      [&](const std::string& s) {
        const std::vector<std::string> row = Row(s, silent);
        return row.size() == kCells &&
               row[kState] == (stats ? "connecting" : "not connected") &&
               row[kReason] == "-" && row[kMessages] == "0";
      },
      &screen))
      << screen;

  // Paused for backpressure: only the link library's figures tell it.
  EXPECT_TRUE(pane.WaitForScreen(
      [&](const std::string& s) {
        const std::vector<std::string> row = Row(s, flood);
        if (row.size() != kCells || row[kLast].rfind("flood ", 0) != 0) {
          return false;
        }
        return stats ? row[kState] == "paused" && row[kPaused] == "yes" &&
                           row[kUnread] != "0" && row[kUnread] != "-"
                     : row[kState] == "connected" && row[kPaused] == "-" &&
                           row[kNextTry] == "-" && row[kFraming] == "-";
      },
      &screen))
      << screen;
  if (!stats) {
    EXPECT_NE(screen.find("(no link statistics)"), std::string::npos)
        << screen;
  }

  // Trouble first: the two down, then (with statistics) the paused one,
  // then the one that talks.
  const size_t talk_at = LineOf(screen, talk);
  ASSERT_NE(talk_at, std::string::npos) << screen;
  EXPECT_LT(LineOf(screen, refused), talk_at) << screen;
  EXPECT_LT(LineOf(screen, silent), talk_at) << screen;
  if (stats) {
    EXPECT_LT(LineOf(screen, refused), LineOf(screen, flood)) << screen;
    EXPECT_LT(LineOf(screen, flood), talk_at) << screen;
  }

  ASSERT_TRUE(pane.Keys("q"));
  int code = -1;
  ASSERT_TRUE(pane.WaitForExit(&code)) << pane.Screen();
  EXPECT_EQ(code, 0);
  // The terminal's own screen is back, with the summary after what the
  // tool printed before the table.
  screen = pane.History();
  EXPECT_EQ(screen.find("STATION"), std::string::npos) << screen;
  EXPECT_NE(screen.find("driver "), std::string::npos) << screen;
  EXPECT_NE(screen.find(talk + ": "), std::string::npos) << screen;
  EXPECT_NE(screen.find(refused + ": 0 messages"), std::string::npos)
      << screen;
}

TEST(StatusToolTest, CtrlCAlsoGivesTheScreenBack) {
  SKIP_UNLESS_A_TERMINAL_CAN_BE_HAD();
  TmuxPane pane;
  ASSERT_TRUE(pane.Start({HostPath(), "--status", "--demo", "--duration",
                          "60"},
                         {}, 160, 12));
  std::string screen;
  ASSERT_TRUE(pane.WaitForScreen(
      [](const std::string& s) {
        return s.find("STATION") != std::string::npos &&
               s.find(" connected ") != std::string::npos;
      },
      &screen))
      << screen;
  ASSERT_TRUE(pane.Keys("C-c"));
  int code = -1;
  ASSERT_TRUE(pane.WaitForExit(&code)) << pane.Screen();
  EXPECT_EQ(code, 0);
  screen = pane.History();
  EXPECT_EQ(screen.find("STATION"), std::string::npos) << screen;
  EXPECT_NE(screen.find("demo station listening on "), std::string::npos)
      << screen;
  EXPECT_NE(screen.find(" messages/s over "), std::string::npos) << screen;
}

// Off a terminal: the event lines go on, and every interval one block of
// the same figures.
TEST(StatusToolTest, OffATerminalABlockEveryInterval) {
  RunningStation talking =
      StartStation({"--text", "tick {n}", "--every", kSeparateSendsMs});
  ASSERT_NE(talking.port, 0) << talking.process->err();
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string talk = "127.0.0.1:" + std::to_string(talking.port);
  const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());

  ChildProcess host;
  ASSERT_TRUE(host.Start({HostPath(), "--status", "--status-interval", "1",
                          "--duration", "60", talk, refused}));
  // Two blocks: the second has a rate over a whole interval.
  std::string line;
  for (int block = 0; block < 2; ++block) {
    ASSERT_TRUE(host.WaitForLine(
        [](const std::string& l) { return l.rfind("STATION ", 0) == 0; },
        kToolPatience, &line))
        << host.out();
  }
  ASSERT_TRUE(host.WaitForLine(
      [&](const std::string& l) { return l.rfind(refused + " ", 0) == 0; },
      kToolPatience, &line))
      << host.out();
  const std::vector<std::string> down = Row("\n" + line, refused);
  ASSERT_EQ(down.size(), static_cast<size_t>(kCells)) << line;
  EXPECT_EQ(down[kReason], "refused");
  ASSERT_TRUE(host.WaitForLine(
      [&](const std::string& l) { return l.rfind(talk + " ", 0) == 0; },
      kToolPatience, &line))
      << host.out();
  const std::vector<std::string> up = Row("\n" + line, talk);
  ASSERT_EQ(up.size(), static_cast<size_t>(kCells)) << line;
  EXPECT_EQ(up[kState], "connected");
  EXPECT_NE(up[kRate], "0.0") << line;
  EXPECT_EQ(up[kLast].rfind("tick ", 0), 0u) << line;
  // The event lines are still there, with no colour.
  EXPECT_NE(host.out().find("  " + talk + "  0001|tick 1"), std::string::npos)
      << host.out();
  EXPECT_EQ(host.out().find('\x1b'), std::string::npos);
  host.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(host.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 0) << host.err();
}

TEST(StatusToolTest, JsonHasAStatsEventPerStationAndInterval) {
  RunningStation talking =
      StartStation({"--text", "tick {n}", "--every", kSeparateSendsMs});
  ASSERT_NE(talking.port, 0) << talking.process->err();
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string talk = "127.0.0.1:" + std::to_string(talking.port);
  const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());

  ChildProcess host;
  ASSERT_TRUE(host.Start({HostPath(), "--json", "--status",
                          "--status-interval", "1", "--duration", "60", talk,
                          refused}));
  std::string up;
  ASSERT_TRUE(host.WaitForLine(
      [&](const std::string& l) {
        return JsonField(l, "event") == "stats" &&
               JsonField(l, "station") == talk &&
               JsonField(l, "last_message") != "null";
      },
      kToolPatience, &up))
      << host.out();
  EXPECT_EQ(JsonField(up, "state"), "connected");
  EXPECT_EQ(JsonField(up, "last_message").rfind("tick ", 0), 0u) << up;
  EXPECT_NE(JsonField(up, "messages"), "0") << up;
  host.Signal(SIGTERM);
  int code = -1;
  ASSERT_TRUE(host.Wait(kToolPatience, &code));
  EXPECT_EQ(code, 0) << host.err();
  std::vector<std::string> down;
  for (const std::string& l : Events(host.OutLines(), "stats")) {
    if (JsonField(l, "station") == refused) down.push_back(l);
  }
  ASSERT_FALSE(down.empty()) << host.out();
  EXPECT_EQ(JsonField(down.back(), "reason"), "refused") << down.back();
  EXPECT_EQ(JsonField(down.back(), "messages"), "0");
  EXPECT_EQ(JsonField(down.back(), "last_message"), "null") << down.back();
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg_tools
