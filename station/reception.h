// Turning received data into queued messages.

#ifndef TCPMSG_STATION_RECEPTION_H_
#define TCPMSG_STATION_RECEPTION_H_

#include <cstdint>

#include "station/msg.h"
#include "station/station_data.h"

namespace tcpmsg {

// Queues msg, one received block, on station and takes ownership. station
// must be the first registered record holding its handle, as
// FindStationByConnection gives it. Sets the station's reception mark to
// now, and the activity tick of every record holding the handle: a block is
// activity for the connection, whichever name it is queued under. Pending
// byte-wise bytes stay pending. Never fails. Caller holds RegistryMutex().
void QueueBlock(CStationData* station, CMsg* msg, uint32_t now);

// The error lines of received data that is dropped: a block of length bytes,
// or one byte, that arrived on handle. Every path that drops data writes
// exactly one of them, on the thread that dropped it, without the lock.
void TraceDroppedBlock(void* handle, int length);
void TraceDroppedByte(void* handle, unsigned char byte);

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_RECEPTION_H_
