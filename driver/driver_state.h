// Driver-wide configuration: the copy of the host's DriverConfig and the
// times derived from it. All exist from load with zero values and are
// written only by UDrvOpen.

#ifndef TCPMSG_DRIVER_DRIVER_STATE_H_
#define TCPMSG_DRIVER_DRIVER_STATE_H_

#include <cstdint>

#include "station/timing.h"  // WatchdogTimeMs, ConfiguredFrameGapMs
#include "udrv.h"

namespace tcpmsg {

// Stores the host's record, derives the watchdog time (WatchdogSeconds *
// 1000, modulo 2^32) and hands it and the frame gap to the station layer.
// Host thread only.
void StoreConfig(const DriverConfig& config);

// The whole copy, for the host thread.
const DriverConfig& ConfigCopy();

// The write reply time limit. Readable from any thread.
uint16_t ConfiguredReplyTimeoutMs();

}  // namespace tcpmsg

#endif  // TCPMSG_DRIVER_DRIVER_STATE_H_
