// Driver-wide configuration: the copy of the host's DriverConfig and the
// watchdog time derived from it. Both exist from load with zero values and
// are written only by UDrvOpen.

#ifndef TCPMSG_DRIVER_DRIVER_STATE_H_
#define TCPMSG_DRIVER_DRIVER_STATE_H_

#include <cstdint>

#include "driver/udrv.h"

namespace tcpmsg {

// Stores the host's record and derives the watchdog time
// (WatchdogSeconds * 1000, modulo 2^32). Host thread only.
void StoreConfig(const DriverConfig& config);

// The whole copy, for the host thread.
const DriverConfig& ConfigCopy();

// The interpreted fields. Readable from any thread: reception reads the
// frame gap on the link library's I/O thread.
uint16_t ConfiguredReplyTimeoutMs();
uint16_t ConfiguredFrameGapMs();
uint32_t WatchdogTimeMs();

// Back to the values at load. For tests.
void ResetConfigForTest();

}  // namespace tcpmsg

#endif  // TCPMSG_DRIVER_DRIVER_STATE_H_
