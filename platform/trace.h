// DriverTrace: the driver's one trace routine.

#ifndef TCPMSG_PLATFORM_TRACE_H_
#define TCPMSG_PLATFORM_TRACE_H_

#include <cstddef>

namespace tcpmsg {

// Size of the working buffer: formatted text is cut to kTraceTextMax - 1
// characters.
constexpr size_t kTraceTextMax = 3000;

// Formats printf-style into a 3000-byte buffer (at most 2999 characters),
// prefixes "[ID: %X] " with the calling thread's identifier, and hands the
// line to VEXNETTrace. Keeps nothing between calls; safe on any thread.
//
// Where the link library offers VEXNETTraceWanted (ours does, by name) and
// it answers 0, no one would read the line: DriverTrace then returns before
// formatting anything. A library without that query gets every line.
void DriverTrace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace tcpmsg

#endif  // TCPMSG_PLATFORM_TRACE_H_
