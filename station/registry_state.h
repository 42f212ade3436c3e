// The registry's shared state, for the station/ sources only.

#ifndef TCPMSG_STATION_REGISTRY_STATE_H_
#define TCPMSG_STATION_REGISTRY_STATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/flat_index.h"
#include "station/handle_index.h"
#include "station/msg.h"
#include "station/station_data.h"

namespace tcpmsg {

// A block that arrived for a handle no record held yet while a connect was
// under way: the link library may deliver a new connection's first data
// before ConnectStation has stored the handle it just got. The message is
// built at delivery, on the delivering thread, like any other.
struct ParkedBlock {
  void* handle;
  std::unique_ptr<CMsg> msg;
  int length;     // as delivered, for the error line if it is never claimed
  uint32_t tick;  // arrival
};

// At most this many bytes wait in parked blocks; more is dropped, traced.
constexpr size_t kMaxParkedBytes = 16u << 20;

// The key a record is found by: its exact name, viewed in the record itself,
// which never changes and never moves, so a lookup copies nothing.
struct StationNameOf {
  std::string_view operator()(const CStationData& station) const {
    return station.name;
  }
};
using StationsByName = FlatIndex<CStationData, std::string_view, StationNameOf,
                                 std::hash<std::string_view>>;

// Everything here is guarded by mu (RegistryMutex()).
struct RegistryState {
  std::mutex mu;
  std::vector<CStationData*> stations;  // owned, in creation order, never shrinks
  StationsByName by_name;  // every record
  // Every record that holds a connection, by its handle.
  HandleIndex by_handle;
  int connects_in_progress = 0;         // ConnectStation calls in a link call
  std::vector<ParkedBlock> parked;      // oldest first
  size_t parked_bytes = 0;
};

RegistryState& Registry();

// Stores handle (null: none) as station's connection and keeps the index by
// handle exact. Caller holds the lock.
void SetConnection(RegistryState& reg, CStationData* station, void* handle);

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_REGISTRY_STATE_H_
