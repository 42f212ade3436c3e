// Shared by the tests that run the built tools: their paths, a station
// started on a free port, and reading the host's JSON lines.

#ifndef TCPMSG_TESTS_TOOLS_TOOL_RUNNER_H_
#define TCPMSG_TESTS_TOOLS_TOOL_RUNNER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/child_process.h"

namespace tcpmsg_tools {
namespace test {

constexpr std::chrono::milliseconds kToolPatience(20000);

// The pause between a station's sends (--every) where a test counts on each
// send reaching the host as a message of its own. TCP joins sends that the
// reader finds waiting together, and each read is one message; the tools'
// own defaults (10 ms and up) are too short on a loaded machine and under
// emulation.
constexpr char kSeparateSendsMs[] = "200";

// Why a test that stops a tool with a signal is skipped under the emulator:
// qemu-i386 (7.2) resumes a thread after a signal handler with the TLS
// segment of another thread, so a threaded 32-bit tool that takes a signal
// goes on as the wrong thread (pthread_self, errno; its join of its own
// I/O thread then fails with EDEADLK and it aborts).
constexpr char kSignalsUnderEmulator[] =
    "qemu-i386 resumes a signal handler's thread with another thread's TLS";

inline std::string HostPath() { return TCPMSG_HOST_PATH; }
inline std::string StationPath() { return TCPMSG_STATION_PATH; }

// A tcpmsg-station started with --port 0 and the given arguments; port is
// the one it printed, 0 when it printed none in time.
struct RunningStation {
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;
};
RunningStation StartStation(const std::vector<std::string>& args,
                            const std::string* stdin_text = nullptr);

// The raw value of "key" in a one-line JSON object: a string decoded
// (\" \\ \n \r \t \u00XX), a number as written; empty when absent.
std::string JsonField(const std::string& line, const std::string& key);

// The lines whose "event" is event.
std::vector<std::string> Events(const std::vector<std::string>& lines,
                                const std::string& event);

// A JSON line's "time" ("2026-12-15T13:25:59.753Z") in milliseconds since
// 1970; -1 when it has none.
int64_t JsonTimeMs(const std::string& line);

// A plain blocking TCP client of 127.0.0.1, for the station's tests.
class LoopbackClient {
 public:
  // receive_buffer > 0 sets SO_RCVBUF before connecting, so that a client
  // that does not read fills up soon.
  explicit LoopbackClient(uint16_t port, int receive_buffer = 0);
  ~LoopbackClient();

  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Reads until n bytes have come in all, the peer closes, or timeout
  // passes; returns everything read so far.
  const std::string& ReadUntil(size_t n, std::chrono::milliseconds timeout);

  void Close();

 private:
  int fd_ = -1;
  std::string got_;
};

}  // namespace test
}  // namespace tcpmsg_tools

#endif  // TCPMSG_TESTS_TOOLS_TOOL_RUNNER_H_
