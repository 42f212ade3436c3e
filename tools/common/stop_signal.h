// Ctrl-C and SIGTERM (on Windows the console's Ctrl events) as a flag that the
// tools' loops poll. The handler only sets the flag; the loops do the
// closing on their own thread. On Windows, the handler of a console close
// then waits for that closing, since the process ends when it returns.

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

// Tells that the stop is done: the driver closed, the summary written. On
// Windows a console being closed ends the process as soon as its Ctrl
// handler returns; the handler waits for this, at most kCloseWaitMs, so
// that closing the window ends the run as Ctrl-C does. RunToolMain calls
// it when the tool's body returns.
void StopFinished();

#if defined(_WIN32)
// Windows gives a handler of CTRL_CLOSE_EVENT 5 s before it ends the
// process.
constexpr unsigned long kCloseWaitMs = 4500;

// The console Ctrl handler that InstallStopHandlers installs, for tests to
// call as Windows does, on a thread of their own. close_wait_ms bounds its
// wait for StopFinished() on CTRL_CLOSE_EVENT. Returns nonzero for the
// events it handles.
int HandleConsoleEvent(unsigned long event,
                       unsigned long close_wait_ms = kCloseWaitMs);
#endif

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_STOP_SIGNAL_H_
