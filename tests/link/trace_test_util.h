// Files and FIFOs for the trace tests.

#ifndef TCPMSG_TESTS_LINK_TRACE_TEST_UTIL_H_
#define TCPMSG_TESTS_LINK_TRACE_TEST_UTIL_H_

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tcpmsg {
namespace test {

// A path in the test directory, unique per test and run (test processes run
// side by side); the file, its "<path>.1" and a FIFO of that name are
// removed when the object goes.
class TracePath {
 public:
  TracePath() {
    // Parameterized tests have a '/' in their names.
    std::string name =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = ::testing::TempDir() + "vexlink_" + name + "_" +
            std::to_string(
                std::chrono::steady_clock::now().time_since_epoch().count()) +
            ".log";
    Remove();
  }
  ~TracePath() { Remove(); }
  TracePath(const TracePath&) = delete;
  TracePath& operator=(const TracePath&) = delete;

  const std::string& path() const { return path_; }
  std::string backup() const { return path_ + ".1"; }

 private:
  void Remove() {
    std::remove(path_.c_str());
    std::remove(backup().c_str());
  }

  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool FileExists(const std::string& path) {
  return std::ifstream(path, std::ios::binary).good();
}

// The file holds file; "<path>.1" holds backup, or is absent for null.
inline void ExpectTraceFiles(const TracePath& path, const std::string& file,
                             const char* backup) {
  EXPECT_EQ(file, ReadFile(path.path()));
  if (backup == nullptr) {
    EXPECT_FALSE(FileExists(path.backup()));
  } else {
    EXPECT_EQ(backup, ReadFile(path.backup()));
  }
}

inline void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

#if !defined(_WIN32)
// A FIFO at path; no end of it is open.
inline bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// How long a FifoReader reads before it gives up on the writers' end.
constexpr std::chrono::seconds kFifoPatience{20};

// The read end of a FIFO, opened without waiting for a writer, and one
// write end of the test's own that keeps the FIFO from reporting its end
// until Release.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) {
    read_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ >= 0) {
      hold_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~FifoReader() {
    Release();
    if (read_fd_ >= 0) ::close(read_fd_);
  }

  bool ok() const { return read_fd_ >= 0 && hold_fd_ >= 0; }

  // Fills the FIFO through the test's own end until it takes no more;
  // returns the bytes written, all 'F'.
  size_t Fill() {
    const std::string block(4096, 'F');
    size_t filled = 0;
    for (const size_t size : {block.size(), size_t{1}}) {
      for (;;) {
        const ssize_t n = ::write(hold_fd_, block.data(), size);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
      }
    }
    return filled;
  }

  // Closes the test's write end: once every writer has closed, ReadToEnd
  // ends.
  void Release() {
    if (hold_fd_ >= 0) ::close(hold_fd_);
    hold_fd_ = -1;
  }

  // Everything until every writer has closed (or kFifoPatience has passed).
  std::string ReadToEnd() {
    std::string out;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point give_up = Clock::now() + kFifoPatience;
    char buffer[4096];
    while (Clock::now() < give_up) {
      struct pollfd p = {read_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        return out;  // every writer closed
      } else if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    ADD_FAILURE() << "the FIFO did not end";
    return out;
  }

 private:
  int read_fd_ = -1;
  int hold_fd_ = -1;
};

#endif

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_TRACE_TEST_UTIL_H_
