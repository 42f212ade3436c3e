// The station registry: every station the host has named, in order of
// creation, each for the life of the loaded driver.

#ifndef TCPMSG_STATION_REGISTRY_H_
#define TCPMSG_STATION_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "station/station_data.h"

namespace tcpmsg {

// The one lock of the driver's shared state: the registry array, every
// record's connection handle, activity tick, reception state and queue.
// Never held across VEXNETConnect, VEXNETConnectEx, VEXNETDisconnect or
// VEXNETShutdown: those may wait on the I/O thread, which may be waiting for
// this lock inside a reception callback.
std::mutex& RegistryMutex();

// Returns the record named exactly name (case-sensitive), creating and
// appending it when there is none. Null only when a new record cannot be
// allocated (traced). Finding a known name costs the same whatever the
// number of records, and allocates nothing. Host thread; takes
// RegistryMutex().
CStationData* FindAddStation(const char* name);

// Splits "host" or "host:port" at the first colon; port 4660 without one.
// The port is read like atoi: no range check, no digits give 0.
void SplitStationName(const char* name, std::string* host, int* port);

// The first registered record holding handle, or null; a null handle
// ("not connected") matches no record. Costs the same whatever the number
// of records. Caller holds RegistryMutex().
CStationData* FindStationByConnection(void* handle);

// Runs the watchdog check with watchdog_ms on every connected station, in
// registry order. The check judges the connection, not the name: it is
// silent only when no record holding its handle has unread messages and
// none has seen activity for more than watchdog_ms; a silent connection is
// closed once and dropped from every record that holds it. Host thread;
// takes RegistryMutex() itself, never across VEXNETDisconnect.
void IdleSweep(uint32_t watchdog_ms);

// Disconnects every connected station; no trace. Host thread.
void CloseAllStations();

// Number of records. Takes RegistryMutex().
size_t StationCount();

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_REGISTRY_H_
