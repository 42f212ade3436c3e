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
#include <fcntl.h>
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
#endif

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_TRACE_TEST_UTIL_H_
