// The link tests' measured times: printed as "[ figure   ] name: X ms" and
// recorded as test properties, so that medians over runs can be taken from
// either. Figures, not checks: a test's bounds are its own.

#ifndef TCPMSG_TESTS_LINK_FIGURE_H_
#define TCPMSG_TESTS_LINK_FIGURE_H_

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace tcpmsg {
namespace test {

using Stopwatch = std::chrono::steady_clock;

// A call that must not wait on the network returns within this, whatever
// the connect timeout (10 s in these tests).
constexpr std::chrono::milliseconds kNoWait{1000};

inline void Figure(const char* name, Stopwatch::duration elapsed) {
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  std::printf("[ figure   ] %s: %.3f ms\n", name, ms);
  ::testing::Test::RecordProperty(name, std::to_string(ms));
}

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_FIGURE_H_
