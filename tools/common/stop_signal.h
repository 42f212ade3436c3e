// Ctrl-C and SIGTERM (on Windows the console's Ctrl events) as a flag that the
// tools' loops poll. The handler only sets the flag; the loops do the
// closing on their own thread.

#ifndef TCPMSG_TOOLS_COMMON_STOP_SIGNAL_H_
#define TCPMSG_TOOLS_COMMON_STOP_SIGNAL_H_

namespace tcpmsg_tools {

// Routes Ctrl-C and SIGTERM (Ctrl-C, Ctrl-Break and console close on
// Windows) to the stop flag. Call once, from main, before starting threads.
void InstallStopHandlers();

// True once a stop was requested by a signal or by RequestStop().
bool StopRequested();

// Sets the flag as a signal would.
void RequestStop();

// Tells that the stop is done (the terminal given back, the driver closed,
// the summary written). On Windows a console being closed ends the process
// as soon as its Ctrl handler returns; the handler waits for this, a few
// seconds at most, so that a close ends the run as Ctrl-C does.
void StopFinished();

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_STOP_SIGNAL_H_
