// The one platform-dependent piece of the tools' stop handling.

#include "tools/common/stop_signal.h"

#include <atomic>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <signal.h>
#endif

namespace tcpmsg_tools {
namespace {

// Lock-free, so setting it from a signal handler is safe.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "the stop flag is set from a signal handler");

std::atomic<bool> g_finished{false};

#if defined(_WIN32)
// Windows gives a handler of a console close 5 s before it ends the
// process.
constexpr DWORD kCloseWaitMs = 4000;

BOOL WINAPI OnConsoleCtrl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_stop.store(true);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      g_stop.store(true);
      // This runs on a thread of its own; the host's thread does the
      // closing meanwhile.
      for (DWORD waited = 0; waited < kCloseWaitMs && !g_finished.load();
           waited += 20) {
        Sleep(20);
      }
      return TRUE;
    default:
      return FALSE;
  }
}
#else
extern "C" void OnStopSignal(int) { g_stop.store(true); }
#endif

}  // namespace

void InstallStopHandlers() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(&OnConsoleCtrl, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool StopRequested() { return g_stop.load(); }

void RequestStop() { g_stop.store(true); }

void StopFinished() { g_finished.store(true); }

}  // namespace tcpmsg_tools
