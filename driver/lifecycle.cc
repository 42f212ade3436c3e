// Lifecycle entry points: open, close, idle, and the four unsolicited-message
// entries that only trace their names.
//
// From the open that starts the link library until the close that stops it,
// the driver holds its own module (platform/modules.h), so that a host that
// unloads it without closing leaves it, and the I/O thread that calls into
// it, working instead of running unmapped code. Nothing runs at unload: no
// link operation, no join.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver_state.h"
#include "link/vexlink.h"
#include "platform/modules.h"
#include "platform/trace.h"
#include "station/registry.h"
#include "udrv.h"

namespace {
constexpr char kVersion[] = "1.01";
constexpr size_t kVersionBufferBytes = 100;
}  // namespace

using tcpmsg::DriverTrace;

extern "C" {

int UDRV_CALL UDrvOpen(uint32_t /*host_value*/, const DriverConfig* config,
                       char* version, int* status) {
  try {
    if (status != nullptr) *status = 0;
    if (version != nullptr) {
      snprintf(version, kVersionBufferBytes, "%s", kVersion);
    }
    // A missing record opens with the zeroed configuration of a fresh load.
    DriverConfig copy{};
    if (config != nullptr) std::memcpy(&copy, config, sizeof copy);
    const uint32_t watchdog_ms =
        static_cast<uint32_t>(copy.WatchdogSeconds) * 1000u;
    DriverTrace("LIRU Vigilancia puerto %dmS", static_cast<int>(watchdog_ms));
    tcpmsg::StoreConfig(copy);
    // Before the I/O thread can exist. One reference however many opens.
    tcpmsg::platform::HoldOwnModule();
    VEXNETInit();
    VEXNETSetTimeout(static_cast<int>(copy.ReplyTimeoutMs));
    VEXNETSetReceiver(&HandTCPIntsExt);
  } catch (...) {
  }
  return 1;
}

int UDRV_CALL UDrvClose(void) {
  try {
    tcpmsg::CloseAllStations();
  } catch (...) {
  }
  int result = 0;
  try {
    result = VEXNETShutdown();
  } catch (...) {
  }
  // The link library has stopped calling in: the host may unload for real.
  tcpmsg::platform::ReleaseOwnModule();
  return result;
}

int UDRV_CALL UDrvOnIdle(void) {
  try {
    tcpmsg::IdleSweep(tcpmsg::WatchdogTimeMs());
    return static_cast<int>(tcpmsg::StationCount());
  } catch (...) {
    return 0;
  }
}

int UDRV_CALL UDrvValidLong1(int value) { return value <= 0 ? 1 : 0; }

int UDRV_CALL UDrvExecuteMessage(void) {
  DriverTrace("UDrvExecuteMessage");
  return 0;
}

int UDRV_CALL UDrvGetUnsolicitedMessage(void) {
  DriverTrace("UDrvGetUnsolicitedMessage");
  return 1;
}

int UDRV_CALL UDrvProcessUnsolicitedReadMessage(void) {
  DriverTrace("UDrvProcessUnsolicitedReadMessage");
  return 1;
}

int UDRV_CALL UDrvProcessUnsolicitedReadMessageExt(void) {
  DriverTrace("UDrvProcessUnsolicitedReadMessageExt");
  return 1;
}

}  // extern "C"
