// Where trace lines go: a sink set by the caller, or the default sink,
// which queues each line for the trace writer (trace_writer.h) of the file
// named by the environment variable VEXLINK_TRACE ("-" for standard error),
// and drops lines when that variable is unset or empty; and besides either,
// a tap set by the caller, which sees every line.
// VEXLINK_TRACE_MAX_BYTES sets the file's size limit (decimal bytes; 0: no
// limit; unset, empty or not a number: 64 MiB).
//
// Threads: any thread may trace at any time, before VEXNETInit too. One
// mutex orders the lines and guards the sink, the tap and the default's
// writer; a sink and a tap are called under it, so they must not trace or
// change the sink or the tap themselves, and once SetTraceSink (or
// SetTraceTap) returns the previous one is no longer called. The writer's
// file is written on the writer's thread only.
//
// Unload: on POSIX a static destructor of the library stops the writer
// (StopTraceWriter, within the writer's flush bound) when the library is
// unloaded or the process exits. A running writer holds the library
// (module_pin.h), so an unload finds one only where that hold could not be
// had; with nothing queued, no writer runs and the destructor returns at
// once. Windows runs nothing at unload: DllMain must not wait for a thread,
// and the writer gives the DLL back itself when it ends.

#ifndef TCPMSG_LINK_TRACE_SINK_H_
#define TCPMSG_LINK_TRACE_SINK_H_

#include <chrono>

#include "link/trace_writer.h"
#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

// Hands line (not null) to the tap and to the current sink. Never waits on
// a file.
void TraceLine(const char* line);

// Routes lines to sink(line, context); a null sink restores the default,
// which then reads the variables afresh. Either way the default's writer
// first writes what it has queued (within its flush bound of 200 ms) and
// ends; one still inside a write then is abandoned (trace_writer.h).
void SetTraceSink(VexnetTraceSink sink, void* context);

// Hands every line also to tap(line, context), whatever the sink; a null
// tap removes it.
void SetTraceTap(VexnetTraceSink tap, void* context);

// True while a sink or a tap is set or VEXLINK_TRACE names a file (or "-"),
// also one that cannot be opened right now: its lines are counted as
// dropped and the file is tried again. One atomic load once the variables
// are read.
bool TraceWanted();

// Lets the default's writer write what is queued until shortly before
// until, and waits for it to end until until at the latest; a writer still
// inside a write then is abandoned. The next line starts a writer again.
void StopTraceWriter(std::chrono::steady_clock::time_point until);

// For tests: how the default sink's writers open their file (null: the
// system's). Takes effect when the default sink next reads the variables.
void SetDefaultTraceFileOpener(TraceFileOpener opener);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_TRACE_SINK_H_
