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

#if defined(_WIN32)
BOOL WINAPI OnConsoleCtrl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_stop.store(true);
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

}  // namespace tcpmsg_tools
