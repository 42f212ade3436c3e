// The system thread identifier of trace lines (platform_posix.cc): asked of
// the kernel once per thread, it must still be each thread's own.

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"

namespace tcpmsg {
namespace {

uint32_t KernelThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

TEST(ThreadIdTest, EachThreadGetsItsOwnKernelId) {
  const uint32_t main_id = platform::CurrentThreadId();
  EXPECT_EQ(main_id, KernelThreadId());
  EXPECT_EQ(platform::CurrentThreadId(), main_id);  // asked again: the same

  for (int i = 0; i < 3; ++i) {
    uint32_t first = 0, second = 0, kernel = 0;
    std::thread([&] {
      first = platform::CurrentThreadId();
      second = platform::CurrentThreadId();
      kernel = KernelThreadId();
    }).join();
    EXPECT_EQ(first, kernel);
    EXPECT_EQ(second, kernel);
    EXPECT_NE(first, main_id);
  }
  EXPECT_EQ(platform::CurrentThreadId(), main_id);
}

}  // namespace
}  // namespace tcpmsg
