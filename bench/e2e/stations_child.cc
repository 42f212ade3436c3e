/*
 * Spawns a child program with pipes on its standard input and output and talks to it in
 * newline-ended lines. Start has to succeed first: it takes the child's "ports" line, after which
 * Tell writes commands and Await and AwaitLine look for the replies. Replies are read through
 * ReadLine, which keeps bytes beyond the returned line in pending_, so lines that arrive together
 * are handed out one by one. Stop ends the child by closing the pipes, and by a kill if that is
 * not enough.
 */
#include "bench/e2e/stations_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace tcpmsg_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopWaitMs = 5000;

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline 3 ms past gives
// 0, a mere look.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

bool StationsChild::Start(const std::string& program,
                          const StreamLayout& layout, int timeout_ms,
                          std::string* error) {
  return Start(program,
               {std::to_string(layout.stations()),
                std::to_string(layout.messages()),
                std::to_string(layout.message_bytes()),
                layout.lines() ? "lines" : "blocks"},
               layout.stations(), timeout_ms, error);
}

bool StationsChild::Start(const std::string& program,
                          const std::vector<std::string>& args, int stations,
                          int timeout_ms, std::string* error) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    *error = SystemError("pipe2");
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = SystemError("pipe2");
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies lose close-on-exec, so they survive into the program while the pipes' original
  // descriptors close.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                                  argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held out[1] open, reading from_child_ would never report end of file after
  // the child's death.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  // posix_spawn returns its error number, and pid_ goes back to -1 so that Stop has no process to
  // wait for.
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    Stop();
    return false;
  }

  std::string line;
  if (!ReadLine(timeout_ms, &line, error)) return false;
  std::istringstream words(line);
  std::string word;
  words >> word;
  int port = 0;
  while (words >> port) ports_.push_back(port);
  // With stations 2, "ports 4001 4002" passes and "ports 4001" fails.
  if (word != "ports" || ports_.size() != static_cast<size_t>(stations)) {
    *error = "the stations did not say their ports";
    return false;
  }
  return true;
}

bool StationsChild::Tell(const char* word, std::string* error) {
  const std::string line = std::string(word) + "\n";
  ssize_t n;
  do {
    n = write(to_child_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) {
    *error = SystemError("telling the stations");
    return false;
  }
  return true;
}

bool StationsChild::Await(const char* word, int timeout_ms,
                          std::string* error) {
  // One deadline spans the skipped lines: of 1000 ms, a skipped line arriving after 400 leaves
  // about 600.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  do {
    if (!ReadLine(RemainingMs(deadline), &line, error)) return false;
  } while (line != word);
  return true;
}

bool StationsChild::AwaitLine(const char* word, int timeout_ms,
                              std::string* rest, std::string* error) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The space makes "sent 5 7" match "sent" with rest "5 7", but not "sentry".
  const std::string first = std::string(word) + " ";
  std::string line;
  for (;;) {
    if (!ReadLine(RemainingMs(deadline), &line, error)) return false;
    if (line == word) {
      rest->clear();
      return true;
    }
    if (line.compare(0, first.size(), first) == 0) {
      rest->assign(line, first.size(), std::string::npos);
      return true;
    }
  }
}

bool StationsChild::ReadLine(int timeout_ms, std::string* line,
                             std::string* error) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Looked at before poll, so a line already buffered is returned even with a timeout of 0.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line->assign(pending_, 0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    pollfd p{from_child_, POLLIN, 0};
    const int ready = poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      *error = "the stations did not answer in time";
      return false;
    }
    char buffer[65536];
    const ssize_t n = ready < 0 ? -1 : read(from_child_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "the stations ended early";
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void StationsChild::Stop() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  to_child_ = from_child_ = -1;
  if (pid_ <= 0) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
  int status = 0;
  // 0 means still running. An error also ends the loop, so a forked process, not being the child's
  // parent, neither waits nor kills here.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace tcpmsg_bench
