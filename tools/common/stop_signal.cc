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
BOOL WINAPI OnConsoleCtrl(DWORD event) {
  return HandleConsoleEvent(event) != 0 ? TRUE : FALSE;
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

#if defined(_WIN32)
int HandleConsoleEvent(unsigned long event, unsigned long close_wait_ms) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_stop.store(true);
      return 1;
    case CTRL_CLOSE_EVENT: {
      g_stop.store(true);
      // Windows calls this on a thread of its own; the tool's thread closes
      // the driver and writes the summary meanwhile.
      const ULONGLONG until = GetTickCount64() + close_wait_ms;
      while (!g_finished.load() && GetTickCount64() < until) Sleep(10);
      return 1;
    }
    default:
      return 0;
  }
}
#endif

}  // namespace tcpmsg_tools
