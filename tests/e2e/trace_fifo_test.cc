// The shipped driver with VEXLINK_TRACE naming a FIFO that no one reads:
// the host's calls return at once and messages still arrive.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/vexlink.h"
#include "tests/e2e/host_loop.h"
#include "tests/e2e/test_station.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Far below a wait for a reader (which would never end), generous for
// sanitizers.
constexpr auto kAtOnce = std::chrono::milliseconds(900);

class TraceFifoEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = ::testing::TempDir() + "tcpmsg_trace_fifo_" +
            std::to_string(::getpid()) + "_" +
            std::to_string(Clock::now().time_since_epoch().count());
    ASSERT_EQ(0, ::mkfifo(fifo_.c_str(), 0600));
    setenv("VEXLINK_TRACE", fifo_.c_str(), 1);
    VEXNETSetTraceSink(nullptr, nullptr);  // the default reads it afresh
  }
  void TearDown() override {
    unsetenv("VEXLINK_TRACE");
    VEXNETSetTraceSink(nullptr, nullptr);
    std::remove(fifo_.c_str());
  }

  std::string fifo_;
};

TEST_F(TraceFifoEndToEndTest, OpenReadAndCloseReturnAtOnce) {
  DriverConfig config{};
  config.ReplyTimeoutMs = 2000;
  char version[100] = {};
  int status = -1;
  Clock::time_point start = Clock::now();
  ASSERT_EQ(1, UDrvOpen(0, &config, version, &status));
  EXPECT_LT(Clock::now() - start, kAtOnce);

  TestStation station;
  station.SendOnAccept({"PUMP ON"});
  Received got;
  ReadUntil(station.name(), 7, &got);
  EXPECT_EQ("PUMP ON", got.joined);

  start = Clock::now();
  EXPECT_EQ(1, UDrvClose());
  EXPECT_LT(Clock::now() - start, kAtOnce);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
