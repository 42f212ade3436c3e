// Runs one of the built tools as a child process with its standard output
// and error captured, for the tests that drive the binaries. Linux only.
// Every wait is bounded; a child still running at destruction is killed.

#ifndef TCPMSG_TESTS_TOOLS_CHILD_PROCESS_H_
#define TCPMSG_TESTS_TOOLS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace test {

// True when the programs started here run through the command in
// TCPMSG_TEST_EMULATOR (the 32-bit build's tests under qemu-i386-static).
bool RunsUnderEmulator();

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program's path. When TCPMSG_TEST_EMULATOR holds a
  // command (words separated by spaces), the program runs through it.
  // stdin_text, when not null, is written to the child's standard input,
  // which is then closed; otherwise the child's standard input is /dev/null.
  bool Start(const std::vector<std::string>& argv,
             const std::string* stdin_text = nullptr);

  // Reads output until a complete line of standard output satisfies match
  // (returned in *line), the child exits, or timeout passes.
  bool WaitForLine(const std::function<bool(const std::string&)>& match,
                   std::chrono::milliseconds timeout, std::string* line);

  // Reads output until the child exits; false when it is still running
  // after timeout (it is then killed). *code is the exit status, or 128 +
  // the signal that ended it.
  bool Wait(std::chrono::milliseconds timeout, int* code);

  void Signal(int signal_number);

  // The child's process id; -1 before a successful Start().
  pid_t pid() const { return pid_; }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Complete lines of standard output so far.
  std::vector<std::string> OutLines() const;

 private:
  // Reads whatever the pipes hold, waiting at most timeout for some.
  void Pump(std::chrono::milliseconds timeout);
  bool Reap(bool block, int* code);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  size_t scanned_ = 0;  // out_ up to here has been offered to WaitForLine
  bool exited_ = false;
  int code_ = -1;
};

}  // namespace test
}  // namespace tcpmsg_tools

#endif  // TCPMSG_TESTS_TOOLS_CHILD_PROCESS_H_
