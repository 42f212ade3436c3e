/*
 * Forwards both queries straight to Win32, keeping no state.
 */
#include "platform/platform.h"

#include <windows.h>

namespace tcpmsg {
namespace platform {

// DWORD is 32 bits, so the cast loses nothing.
uint32_t TickCount() { return static_cast<uint32_t>(GetTickCount()); }

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(GetCurrentThreadId());
}

}  // namespace platform
}  // namespace tcpmsg
