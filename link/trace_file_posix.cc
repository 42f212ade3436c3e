#include "link/trace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tcpmsg {
namespace link {
namespace {

// Whole milliseconds until t, rounded up so that poll never returns early;
// 0 once t has passed.
int MillisecondsUntil(TraceFile::Clock::time_point t) {
  const auto left = t - TraceFile::Clock::now();
  if (left <= TraceFile::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// A file descriptor: a file opened here, or standard error.
class SystemTraceFile final : public TraceFile {
 public:
  SystemTraceFile(int fd, bool owned, bool rotatable, bool waits,
                  uint64_t size)
      : fd_(fd), owned_(owned), rotatable_(rotatable), waits_(waits),
        size_(size) {}
  ~SystemTraceFile() override {
    if (owned_) ::close(fd_);
  }
  SystemTraceFile(const SystemTraceFile&) = delete;
  SystemTraceFile& operator=(const SystemTraceFile&) = delete;

  WriteResult Write(const char* data, size_t size,
                    Clock::time_point give_up_at) override;
  bool rotatable() const override { return rotatable_; }
  uint64_t size() const override { return size_; }

 private:
  const int fd_;
  const bool owned_;  // closed by the destructor
  const bool rotatable_;
  const bool waits_;  // writes may wait for room (pipes, terminals, sockets)
  uint64_t size_;
};

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO without a reader fails with ENXIO instead of waiting
  // for one, and a full one refuses writes instead of holding the writer.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC |
                            O_NOCTTY,
                        0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  const bool regular = S_ISREG(st.st_mode);
  return std::make_unique<SystemTraceFile>(
      fd, /*owned=*/true, /*rotatable=*/regular, /*waits=*/!regular,
      regular ? static_cast<uint64_t>(st.st_size) : 0);
}

std::unique_ptr<TraceFile> TraceFile::StandardError() {
  struct stat st;
  const bool regular =
      ::fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  return std::make_unique<SystemTraceFile>(
      STDERR_FILENO, /*owned=*/false, /*rotatable=*/false, !regular, 0);
}

TraceFile::WriteResult SystemTraceFile::Write(const char* data, size_t size,
                                        Clock::time_point give_up_at) {
  // Standard error is shared with the host and may be in blocking mode:
  // after poll reports room, a write of at most PIPE_BUF bytes finds room
  // for all of it and does not wait.
  const int flags = ::fcntl(fd_, F_GETFL);
  const bool nonblocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
  size_t done = 0;
  while (done < size) {
    if (waits_) {
      struct pollfd p = {fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, MillisecondsUntil(give_up_at));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return {done, true};
      if (ready == 0) return {done, false};
      if ((p.revents & (POLLERR | POLLNVAL)) != 0) return {done, true};
    }
    size_t chunk = size - done;
    if (waits_ && !nonblocking) chunk = std::min<size_t>(chunk, PIPE_BUF);
    const ssize_t n = ::write(fd_, data + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    // Room taken by another writer since poll: wait again.
    if (n < 0 && waits_ && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return {done, true};
    done += static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  return {done, false};
}

bool ReplaceTraceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void PrepareTraceWriterThread() {
  // A thread-directed SIGPIPE stays pending while blocked and is discarded
  // when the thread ends; the write itself fails with EPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace link
}  // namespace tcpmsg
