#include "bench/e2e/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tcpmsg_bench {
namespace {

RunResult Failed(const std::string& what) {
  RunResult result;
  result.Fail(what);
  return result;
}

// Reads the whole result, or fails after timeout_s without one.
bool ReadResult(int fd, int timeout_s, RunResult* result) {
  char* out = reinterpret_cast<char*>(result);
  size_t got = 0;
  while (got < sizeof *result) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_s * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, out + got, sizeof *result - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

RunResult RunInWorker(const std::function<RunResult()>& body, int timeout_s) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    return Failed(std::string("pipe2: ") + std::strerror(errno));
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(channel[0]);
    close(channel[1]);
    return Failed(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(channel[0]);
    RunResult result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result.Fail(std::string("exception: ") + e.what());
    }
    const char* p = reinterpret_cast<const char*>(&result);
    size_t left = sizeof result;
    while (left > 0) {
      const ssize_t n = write(channel[1], p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    // No destructors, no atexit handlers: the driver stays loaded and its
    // link library's threads are the process's to end.
    _exit(0);
  }
  close(channel[1]);
  RunResult result;
  const bool got = ReadResult(channel[0], timeout_s, &result);
  close(channel[0]);
  if (!got) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got) return result;
  if (WIFSIGNALED(status)) {
    return Failed("the worker died of signal " +
                  std::to_string(WTERMSIG(status)));
  }
  return Failed("the worker gave no result within " +
                std::to_string(timeout_s) + " s");
}

}  // namespace tcpmsg_bench
