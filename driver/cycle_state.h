// Driver-wide slots of the read and write cycles. Host thread only.

#ifndef TCPMSG_DRIVER_CYCLE_STATE_H_
#define TCPMSG_DRIVER_CYCLE_STATE_H_

#include <cstdint>

#include "station/station_data.h"

namespace tcpmsg {

// The station the latest read start that got past its header set; null at
// load. The read finish serves it.
CStationData*& CurrentStation();

// Tick of the latest successful write start; 0 = no write has started.
uint32_t& WriteStartTick();

}  // namespace tcpmsg

#endif  // TCPMSG_DRIVER_CYCLE_STATE_H_
