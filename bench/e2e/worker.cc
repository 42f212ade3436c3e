/*
 * Forks a child to run a body and carries the result back as raw bytes over a pipe. The parent
 * reads first, kills the child if the bytes fell short, and reaps it in either case.
 */
#include "bench/e2e/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tcpmsg_bench {
namespace {

// Reads size bytes, or fails after timeout_s without them.
bool ReadAll(int fd, int timeout_s, char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_s * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RunInChild(const std::function<void(void* out)>& body, void* out,
                size_t size, int timeout_s, std::string* error) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    *error = std::string("pipe2: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(channel[0]);
    close(channel[1]);
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    close(channel[0]);
    // The child fills its own copy of out, which the parent cannot see, hence the write loop
    // below.
    body(out);
    const char* p = static_cast<const char*>(out);
    size_t left = size;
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
  // If the parent kept this end open, a dead child would not show as end of file, and ReadAll
  // would wait out its timeout.
  close(channel[1]);
  const bool got = ReadAll(channel[0], timeout_s, static_cast<char*>(out), size);
  close(channel[0]);
  // The kill comes before waitpid, which would otherwise block on a child that hangs. An unreaped
  // child keeps its pid, so the signal cannot reach another process.
  if (!got) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got) return true;
  if (WIFSIGNALED(status)) {
    *error = "the worker died of signal " + std::to_string(WTERMSIG(status));
  } else {
    *error = "the worker gave no result within " + std::to_string(timeout_s) +
             " s";
  }
  return false;
}

}  // namespace tcpmsg_bench
