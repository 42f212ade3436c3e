// Tick counter and thread identifier: the two things the driver asks of the
// operating system.
//
// The driver links exactly one implementation: platform_win.cc (GetTickCount,
// GetCurrentThreadId), platform_posix.cc (a monotonic clock and the kernel
// thread id), or test_clock.cc, which tests use to set and advance time by
// hand.

#ifndef TCPMSG_PLATFORM_PLATFORM_H_
#define TCPMSG_PLATFORM_PLATFORM_H_

#include <cstdint>

namespace tcpmsg {
namespace platform {

// Milliseconds from a 32-bit counter that wraps to 0 after 2^32 - 1.
// Elapsed times are differences in unsigned 32-bit arithmetic.
uint32_t TickCount();

// Identifier of the calling thread, as shown in trace lines.
uint32_t CurrentThreadId();

}  // namespace platform
}  // namespace tcpmsg

#endif  // TCPMSG_PLATFORM_PLATFORM_H_
