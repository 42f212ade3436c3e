// Connecting stations through the link library, and the port watchdog.
//
// Every function here runs on the host's thread. Each takes RegistryMutex()
// only around its own reads and writes of shared fields and releases it
// before any link library call that may wait on the I/O thread.

#include <string>
#include <vector>

#include "link/vexlink.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "station/reception.h"
#include "station/registry.h"
#include "station/registry_state.h"
#include "station/timing.h"

namespace tcpmsg {
namespace {

// A connection the watchdog found silent for elapsed ms.
struct Expired {
  CStationData* station;
  void* handle;
  uint32_t elapsed;
};

// The decision half of the watchdog check, under the lock: resets an
// activity tick that lies ahead of now (the counter wrapped) and, when the
// silence exceeds watchdog_ms, restarts the activity tick and reports the
// connection for closing.
bool CheckWatchdog(CStationData* station, uint32_t watchdog_ms, uint32_t now,
                   Expired* out) {
  if (now < station->activity_tick) station->activity_tick = now;
  if (watchdog_ms == 0) return false;
  const uint32_t elapsed = now - station->activity_tick;
  if (elapsed <= watchdog_ms) return false;
  station->activity_tick = now;
  *out = Expired{station, station->connection, elapsed};
  return true;
}

// The closing half, without the lock. The handle is dropped only after
// VEXNETDisconnect has returned, so a block delivered meanwhile still finds
// its station and is queued rather than lost.
void CloseExpired(const Expired& expired) {
  DriverTrace("VEXNETDisconnect %d", static_cast<int>(expired.elapsed));
  VEXNETDisconnect(expired.handle);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (expired.station->connection == expired.handle) {
    expired.station->connection = nullptr;
  }
}

// Queues the parked blocks of the station's new handle, in arrival order.
// Caller holds the lock.
void AdoptParked(RegistryState& reg, CStationData* station) {
  auto& parked = reg.parked;
  for (auto it = parked.begin(); it != parked.end();) {
    if (it->handle != station->connection) {
      ++it;
      continue;
    }
    ReceiveBlock(station, it->bytes.data(), static_cast<int>(it->bytes.size()),
                 it->tick);
    reg.parked_bytes -= it->bytes.size();
    it = parked.erase(it);
  }
}

}  // namespace

void CStationData::ConnectStation() {
  std::string host;
  int port = 0;
  SplitStationName(name.c_str(), &host, &port);

  RegistryState& reg = Registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    ++reg.connects_in_progress;
  }
  void* handle = VEXNETConnect(host.c_str(), port);
  if (handle == nullptr) handle = VEXNETConnectEx(host.c_str(), port);
  if (handle == nullptr) {
    DriverTrace("ERROR VEXNETConnectEx(%s, %d)", host.c_str(), port);
  }

  std::vector<ParkedBlock> orphans;
  Expired expired{};
  bool expire = false;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    --reg.connects_in_progress;
    const uint32_t now = platform::TickCount();
    if (connection == nullptr && handle != nullptr) activity_tick = now;
    connection = handle;  // a former handle is overwritten, not closed
    if (handle != nullptr) AdoptParked(reg, this);
    if (reg.connects_in_progress == 0) {
      orphans.swap(reg.parked);
      reg.parked_bytes = 0;
    }
    if (handle != nullptr) {
      expire = CheckWatchdog(this, WatchdogTimeMs(), platform::TickCount(),
                             &expired);
    }
  }
  for (const ParkedBlock& block : orphans) {
    TraceDroppedBlock(block.handle, static_cast<int>(block.bytes.size()));
  }
  if (expire) CloseExpired(expired);
}

void IdleSweep(uint32_t watchdog_ms) {
  std::vector<Expired> expired;
  {
    RegistryState& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const uint32_t now = platform::TickCount();
    for (CStationData* station : reg.stations) {
      if (station->connection == nullptr) continue;
      Expired e{};
      if (CheckWatchdog(station, watchdog_ms, now, &e)) expired.push_back(e);
    }
  }
  for (const Expired& e : expired) CloseExpired(e);
}

void CloseAllStations() {
  std::vector<std::pair<CStationData*, void*>> open;
  {
    RegistryState& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (CStationData* station : reg.stations) {
      if (station->connection != nullptr) {
        open.emplace_back(station, station->connection);
      }
    }
  }
  for (const auto& entry : open) {
    VEXNETDisconnect(entry.second);
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (entry.first->connection == entry.second) {
      entry.first->connection = nullptr;
    }
  }
}

}  // namespace tcpmsg
