// What a connect to a live endpoint costs: the driver asks on every read and
// write, so an idle poll must make no system call and allocate nothing.
//
// Allocations are counted by replacing operator new in this program (the
// library is linked in statically); system calls by a perf counter on the
// raw_syscalls:sys_enter tracepoint for the calling thread, where the
// system allows one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "link/link_service.h"
#include "tests/link/loopback_server.h"
#include "tests/link/scripted_resolver.h"

#if defined(__linux__)
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
thread_local long t_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace tcpmsg {
namespace test {
namespace {

constexpr int kCalls = 1000;
// Longer than any short-string buffer: a copy of it would allocate.
const char kHost[] = "a-station-with-a-rather-long-name.plant.example";

link::LinkOptions WithHostKnown() {
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->Answer(kHost);
  link::LinkOptions options;
  options.resolver = resolver;
  return options;
}

class ConnectCostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Init());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (handle_ == 0 && std::chrono::steady_clock::now() < deadline) {
      handle_ = service_.Connect(kHost, server_.port());
    }
    ASSERT_NE(0u, handle_);
    // Given out once already: reading has started.
    ASSERT_EQ(handle_, service_.Connect(kHost, server_.port()));
  }

  // The number of calls of kCalls that did not give the live handle.
  int ConnectMany() {
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
      wrong += service_.Connect(kHost, server_.port()) != handle_;
    }
    return wrong;
  }

  LoopbackServer server_;
  link::LinkService service_{WithHostKnown()};
  link::Handle handle_ = 0;
};

TEST_F(ConnectCostTest, LiveEndpointAllocatesNothing) {
  const long before = t_allocations;
  const int wrong = ConnectMany();
  const long allocations = t_allocations - before;
  EXPECT_EQ(0, wrong);
  EXPECT_EQ(0, allocations);
}

#if defined(__linux__)

// A counter of this thread's system calls; -1 when the system has none.
int OpenSyscallCounter() {
  std::ifstream id_file("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
  long long id = -1;
  if (!(id_file >> id)) return -1;
  perf_event_attr attr{};
  attr.type = PERF_TYPE_TRACEPOINT;
  attr.size = sizeof attr;
  attr.config = static_cast<std::uint64_t>(id);
  attr.disabled = 1;
  attr.sample_period = 1;
  return static_cast<int>(
      syscall(SYS_perf_event_open, &attr, 0 /* this thread */, -1, -1, 0));
}

// System calls made by run() on this thread, the counter's own ioctls
// included.
template <typename Run>
long long CountSyscalls(int counter, Run run) {
  ioctl(counter, PERF_EVENT_IOC_RESET, 0);
  ioctl(counter, PERF_EVENT_IOC_ENABLE, 0);
  run();
  ioctl(counter, PERF_EVENT_IOC_DISABLE, 0);
  long long count = -1;
  if (read(counter, &count, sizeof count) != sizeof count) return -1;
  return count;
}

TEST_F(ConnectCostTest, LiveEndpointMakesNoSystemCall) {
  const int counter = OpenSyscallCounter();
  if (counter < 0) GTEST_SKIP() << "no syscall tracepoint counter here";
  int wrong = 0;
  const long long empty = CountSyscalls(counter, [] {});
  // The counter does see this thread's calls.
  const long long one = CountSyscalls(counter, [] { syscall(SYS_getppid); });
  const long long connects =
      CountSyscalls(counter, [&] { wrong = ConnectMany(); });
  close(counter);
  EXPECT_EQ(0, wrong);
  ASSERT_GE(empty, 0);
  ASSERT_EQ(empty + 1, one);
  EXPECT_EQ(empty, connects) << kCalls << " connects made "
                             << connects - empty << " system calls";
}

#endif  // __linux__

}  // namespace
}  // namespace test
}  // namespace tcpmsg
