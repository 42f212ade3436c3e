/*
 * Spawns a program with its standard output and error on pipes, gathers both into strings and
 * collects its exit status once. Start sets pid_ and the two read ends; WaitForLine and Wait then
 * drive Pump, which moves bytes into out_ and err_ and sets a descriptor to -1 when its pipe ends.
 * Reap keeps the status in exited_ and code_, and each kill checks exited_ first, because the
 * system may reuse a process id once its child has been reaped.
 */
#include "tests/tools/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace tcpmsg_tools {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// The -1 makes a repeated call harmless, so the destructor can run after Pump has closed either
// end.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// The command that runs a program of the build's own architecture: empty
// natively; under user-mode emulation (the 32-bit build run by
// qemu-i386-static) the emulator's words from TCPMSG_TEST_EMULATOR, since an
// emulated test cannot execute a 32-bit program by itself.
std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
  const char* command = std::getenv("TCPMSG_TEST_EMULATOR");
  if (command == nullptr) return words;
  std::istringstream in(command);
  // Extraction skips runs of white space, so a blank variable gives no words, just like an unset
  // one.
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace

bool RunsUnderEmulator() { return !EmulatorWords().empty(); }

ChildProcess::~ChildProcess() {
  // SIGKILL cannot be caught, so the blocking Reap is not held up by a child that ignores signals,
  // and no zombie remains.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    int code = 0;
    Reap(true, &code);
  }
  CloseFd(&out_fd_);
  CloseFd(&err_fd_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::string* stdin_text) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe ends out of the program; the copies that adddup2 makes on 0,
  // 1 and 2 lack the flag and survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;
  if (stdin_text != nullptr && pipe2(in_pipe, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_text != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> command = EmulatorWords();
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // The pointers refer into command's strings, so command must stay unchanged until posix_spawn
  // returns.
  for (const std::string& arg : command) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr,
                                  args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends: read reports the end of a pipe only when no writer is
  // left, and Wait depends on that.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (stdin_text != nullptr) close(in_pipe[0]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (spawned != 0) {
    pid_ = -1;
    if (stdin_text != nullptr) close(in_pipe[1]);
    return false;
  }
  if (stdin_text != nullptr) {
    // Small texts only: the pipe's buffer takes them without blocking.
    size_t done = 0;
    while (done < stdin_text->size()) {
      const ssize_t n = write(in_pipe[1], stdin_text->data() + done,
                              stdin_text->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
  }
  return true;
}

void ChildProcess::Pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  int count = 0;
  if (out_fd_ >= 0) fds[count++] = pollfd{out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = pollfd{err_fd_, POLLIN, 0};
  if (count == 0) {
    // With both pipes closed there is nothing to poll; the short sleep keeps Wait from spinning
    // until the child exits.
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
    return;
  }
  if (poll(fds, count, static_cast<int>(timeout.count())) <= 0) return;
  for (int i = 0; i < count; ++i) {
    // A pipe whose writers have gone may report POLLHUP without POLLIN; the read then returns 0
    // and the descriptor is closed.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    std::string* sink = fds[i].fd == out_fd_ ? &out_ : &err_;
    if (n > 0) {
      sink->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(fds[i].fd == out_fd_ ? &out_fd_ : &err_fd_);
    }
  }
}

bool ChildProcess::Reap(bool block, int* code) {
  if (exited_) {
    *code = code_;
    return true;
  }
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  // With WNOHANG, waitpid returns 0 for a running child, which counts as not reaped.
  if (done != pid_) return false;
  exited_ = true;
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status)
                            : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  *code = code_;
  return true;
}

bool ChildProcess::WaitForLine(
    const std::function<bool(const std::string&)>& match,
    std::chrono::milliseconds timeout, std::string* line) {
  const Clock::time_point until = Clock::now() + timeout;
  for (;;) {
    size_t end;
    while ((end = out_.find('\n', scanned_)) != std::string::npos) {
      std::string candidate = out_.substr(scanned_, end - scanned_);
      // Moves on whether or not the line matches, so no line is offered twice. With "ab\ncd", "ab"
      // is offered, scanned_ becomes 3, and "cd" waits for its newline.
      scanned_ = end + 1;
      if (match(candidate)) {
        *line = candidate;
        return true;
      }
    }
    if (out_fd_ < 0) return false;  // the child closed its output
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    Pump(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<Clock::duration>(until - now, std::chrono::milliseconds(50))));
  }
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout, int* code) {
  const Clock::time_point until = Clock::now() + timeout;
  while (Clock::now() < until) {
    Pump(std::chrono::milliseconds(20));
    // Reaping waits for both pipes to end, so out_ and err_ are complete when this returns true.
    if (out_fd_ < 0 && err_fd_ < 0 && Reap(false, code)) return true;
  }
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    Reap(true, code);
  }
  return false;
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && !exited_) kill(pid_, signal_number);
}

std::vector<std::string> ChildProcess::OutLines() const {
  std::vector<std::string> lines;
  size_t from = 0;
  size_t end;
  // Text after the last newline is left out, and scanned_ plays no part, so lines already offered
  // to WaitForLine are included.
  while ((end = out_.find('\n', from)) != std::string::npos) {
    lines.push_back(out_.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

}  // namespace test
}  // namespace tcpmsg_tools
