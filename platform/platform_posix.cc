#include "platform/platform.h"

#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace tcpmsg {
namespace platform {

// The coarse clock, as GetTickCount is on Windows: it advances once per
// kernel tick (1 to 10 ms, as the kernel is configured; 4 ms on Debian's;
// GetTickCount's step is 10 to 16 ms) and costs a read of the time the
// kernel last stored, where the precise clock reads and scales the
// hardware counter. Every poll of a station reads this twice.
uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps, like GetTickCount
}

// The kernel thread id never changes for the life of a thread, so it is asked
// for once per thread: every trace line needs it, and the system call would
// cost more than the rest of an idle poll. 0 is never a thread's id.
uint32_t CurrentThreadId() {
  static thread_local uint32_t id = 0;
  if (id == 0) id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace platform
}  // namespace tcpmsg
