// Turning received data into queued messages.

#ifndef TCPMSG_STATION_RECEPTION_H_
#define TCPMSG_STATION_RECEPTION_H_

#include <cstdint>

#include "station/station_data.h"

namespace tcpmsg {

// Queues one block as one message and sets the station's reception mark and
// activity tick to now. Pending byte-wise bytes stay pending. Returns false
// when no message record could be allocated (nothing queued, nothing moved).
// Caller holds RegistryMutex().
bool ReceiveBlock(CStationData* station, const unsigned char* data, int length,
                  uint32_t now);

// The error lines of received data that is dropped: a block of length bytes,
// or one byte, that arrived on handle. Every path that drops data writes
// exactly one of them, on the thread that dropped it, without the lock.
void TraceDroppedBlock(void* handle, int length);
void TraceDroppedByte(void* handle, unsigned char byte);

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_RECEPTION_H_
