// A hand-driven clock for tests. Linking test_clock.cc in place of the
// system implementation makes platform::TickCount() return what the test
// sets, so watchdog, frame-gap and reply-time cases (wrap-around included)
// run without sleeping.

#ifndef TCPMSG_PLATFORM_TEST_CLOCK_H_
#define TCPMSG_PLATFORM_TEST_CLOCK_H_

#include <cstdint>

namespace tcpmsg {
namespace test_clock {

// Current reading; starts at 1000 so that 0 ("unset") is never the default.
void Set(uint32_t ms);
// Moves the reading on by ms, wrapping past 2^32 - 1.
void Advance(uint32_t ms);
uint32_t Now();

// The identifier CurrentThreadId() reports; 0 means the real thread's.
void SetThreadId(uint32_t id);

}  // namespace test_clock
}  // namespace tcpmsg

#endif  // TCPMSG_PLATFORM_TEST_CLOCK_H_
