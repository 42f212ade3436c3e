// Where trace lines go: a sink set by the caller, or the default sink, which
// appends each line, control characters escaped, to the file named by the
// environment variable VEXLINK_TRACE ("-" for standard error) and drops lines
// when that variable is unset or empty.
//
// Threads: any thread may trace at any time, before VEXNETInit too. One
// mutex orders the lines and guards the sink and the file; a sink is called
// under it, so a sink must not trace or change the sink itself, and once
// SetTraceSink returns the previous sink is no longer called.

#ifndef TCPMSG_LINK_TRACE_SINK_H_
#define TCPMSG_LINK_TRACE_SINK_H_

#include <string>

#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

// Hands line (not null) to the current sink.
void TraceLine(const char* line);

// Routes lines to sink(line, context); a null sink restores the default,
// which then reads VEXLINK_TRACE afresh (closing a file it had open).
void SetTraceSink(VexnetTraceSink sink, void* context);

// The line as the default sink writes it, without the newline: '\n' becomes
// "\\n", every other byte below 0x20 and 0x7F becomes "\\xNN" (upper-case
// hex); everything else, backslash included, stays as it is.
std::string EscapeTraceLine(const char* line);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_TRACE_SINK_H_
