// Shared by the address tests: trace lines as the link double saw them, and
// host-side text buffers with guard bytes.

#ifndef TCPMSG_TESTS_ADDRESS_ADDRESS_TEST_UTIL_H_
#define TCPMSG_TESTS_ADDRESS_ADDRESS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/test_clock.h"
#include "tests/support/link_double.h"

namespace tcpmsg {
namespace test {

// Every test runs as thread 0x1A2B, so each line must start "[ID: 1A2B] ".
constexpr uint32_t kThreadId = 0x1A2B;
constexpr char kLinePrefix[] = "[ID: 1A2B] ";

class AddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkDouble::Instance().Reset();
    test_clock::SetThreadId(kThreadId);
  }
  void TearDown() override { test_clock::SetThreadId(0); }

  // The trace texts written since the last call, prefix checked and removed.
  static std::vector<std::string> TakeTraces() {
    LinkDouble& link = LinkDouble::Instance();
    std::vector<std::string> texts;
    for (const std::string& line : link.trace_lines()) {
      const size_t n = sizeof kLinePrefix - 1;
      EXPECT_EQ(line.substr(0, n), kLinePrefix) << line;
      texts.push_back(line.compare(0, n, kLinePrefix) == 0 ? line.substr(n)
                                                           : line);
    }
    link.Reset();
    return texts;
  }
};

// A text buffer of the host's: the text and its terminator, then guard
// bytes, so that a test sees every byte a call writes, and where.
class HostBuffer {
 public:
  static constexpr size_t kSize = 32;
  static constexpr char kGuard = 0x5A;  // 'Z'

  HostBuffer() { std::memset(bytes_, kGuard, kSize); }
  explicit HostBuffer(const std::string& text) : HostBuffer() {
    std::memcpy(bytes_, text.c_str(), text.size() + 1);
  }

  char* data() { return bytes_; }
  const char* c_str() const { return bytes_; }
  std::string bytes() const { return std::string(bytes_, kSize); }

  // What the buffer must hold after exactly `written` was put at its start.
  std::string After(const std::string& written) const {
    std::string expected = bytes();
    expected.replace(0, written.size(), written);
    return expected;
  }

 private:
  char bytes_[kSize];
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_ADDRESS_ADDRESS_TEST_UTIL_H_
