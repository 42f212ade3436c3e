// The two configured times that the station layer applies: the port
// watchdog time and the byte-wise framing gap. Both are 0 from load until
// UDrvOpen stores the host's configuration.

#ifndef TCPMSG_STATION_TIMING_H_
#define TCPMSG_STATION_TIMING_H_

#include <cstdint>

namespace tcpmsg {

// Written on the host thread by UDrvOpen; read on any thread (reception
// reads the frame gap on the link library's I/O thread at every byte).
void SetStationTimes(uint32_t watchdog_ms, uint16_t frame_gap_ms);

// Milliseconds; 0 switches the port watchdog off.
uint32_t WatchdogTimeMs();

// Milliseconds after the reception mark within which a byte does not close
// a byte-wise message.
uint16_t ConfiguredFrameGapMs();

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_TIMING_H_
