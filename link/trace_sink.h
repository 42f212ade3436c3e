// Where trace lines go: a sink set by the caller, or the default sink,
// which queues each line for the trace writer (trace_writer.h) of the file
// named by the environment variable VEXLINK_TRACE ("-" for standard error),
// and drops lines when that variable is unset or empty.
// VEXLINK_TRACE_MAX_BYTES sets the file's size limit (decimal bytes; 0: no
// limit; unset, empty or not a number: 64 MiB).
//
// Threads: any thread may trace at any time, before VEXNETInit too. One
// mutex orders the lines and guards the sink and the default's writer; a
// sink is called under it, so a sink must not trace or change the sink
// itself, and once SetTraceSink returns the previous sink is no longer
// called. The writer's file is written on the writer's thread only.

#ifndef TCPMSG_LINK_TRACE_SINK_H_
#define TCPMSG_LINK_TRACE_SINK_H_

#include <chrono>

#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

// Hands line (not null) to the current sink. Never waits on a file.
void TraceLine(const char* line);

// Routes lines to sink(line, context); a null sink restores the default,
// which then reads the variables afresh. Either way the default's writer
// first writes what it has queued (within its flush bound) and closes the
// file.
void SetTraceSink(VexnetTraceSink sink, void* context);

// True while a sink is set or VEXLINK_TRACE names a file (or "-"), also one
// that cannot be opened right now: its lines are counted as dropped and the
// file is tried again. One atomic load once the variables are read.
bool TraceWanted();

// Lets the default's writer write what is queued until flush_until, and
// ends its thread. The next line starts it again.
void StopTraceWriter(std::chrono::steady_clock::time_point flush_until);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_TRACE_SINK_H_
