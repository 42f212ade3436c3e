// The registry's shared state, for the station/ sources only.

#ifndef TCPMSG_STATION_REGISTRY_STATE_H_
#define TCPMSG_STATION_REGISTRY_STATE_H_

#include <cstddef>
#include <mutex>
#include <vector>

#include "station/station_data.h"

namespace tcpmsg {

// A block that arrived for a handle no record held yet while a connect was
// under way: the link library may deliver a new connection's first data
// before ConnectStation has stored the handle it just got.
struct ParkedBlock {
  void* handle;
  std::vector<unsigned char> bytes;
  uint32_t tick;
};

// At most this many bytes wait in parked blocks; more is dropped, traced.
constexpr size_t kMaxParkedBytes = 16u << 20;

// Everything here is guarded by mu (RegistryMutex()).
struct RegistryState {
  std::mutex mu;
  std::vector<CStationData*> stations;  // owned, never shrinks
  int connects_in_progress = 0;         // ConnectStation calls in a link call
  std::vector<ParkedBlock> parked;      // oldest first
  size_t parked_bytes = 0;
};

RegistryState& Registry();

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_REGISTRY_STATE_H_
