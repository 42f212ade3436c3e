// Connecting stations through the link library, and the port watchdog.
//
// Every function here runs on the host's thread. Each takes RegistryMutex()
// only around its own reads and writes of shared fields and releases it
// before any link library call that may wait on the I/O thread.
//
// The watchdog judges connections, not names: two names of one endpoint
// (plc1 and plc1:4660) may hold one handle, and whatever arrives on it is
// activity for both. A connection is silent only when no record holding it
// has unread messages and none has seen activity for longer than the
// watchdog time. A backlog means that the host is behind, not that the
// station is gone, and the link library may have stopped reading the
// connection until the host catches up: closing it then would lose what the
// kernel still holds for it. So the host taking a record's last unread
// message counts as activity too (CStationData::TakeMessage): whatever
// the link library held back gets the whole watchdog time to arrive.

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
  void* handle;
  uint32_t elapsed;
};

// The decision half of the watchdog check of station's connection, under
// the lock. Resets an activity tick that lies ahead of now (the counter
// wrapped) and, when the connection has been silent longer than
// watchdog_ms, restarts the activity tick of every record holding it and
// reports it for closing.
bool CheckWatchdog(const HandleIndex& index, CStationData* station,
                   uint32_t watchdog_ms, uint32_t now, Expired* out) {
  uint32_t silence = UINT32_MAX;
  for (CStationData* s = station; s != nullptr; s = index.Next(s)) {
    if (now < s->activity_tick) s->activity_tick = now;
    if (!s->queue.empty()) silence = 0;
    const uint32_t elapsed = now - s->activity_tick;
    if (elapsed < silence) silence = elapsed;
  }
  if (watchdog_ms == 0 || silence <= watchdog_ms) return false;
  for (CStationData* s = station; s != nullptr; s = index.Next(s)) {
    s->activity_tick = now;
  }
  *out = Expired{station->connection, silence};
  return true;
}

// The closing half, without the lock. The handle is dropped only after
// VEXNETDisconnect has returned, so a block delivered meanwhile still finds
// its station and is queued rather than lost.
void CloseExpired(const Expired& expired) {
  DriverTrace("VEXNETDisconnect %d", static_cast<int>(expired.elapsed));
  VEXNETDisconnect(expired.handle);
  RegistryState& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  while (CStationData* holder = reg.by_handle.First(expired.handle)) {
    SetConnection(reg, holder, nullptr);
  }
}

// Queues the parked blocks of handle on the first record holding it, in
// arrival order. Queuing cannot fail: each block's message was built when
// it arrived. Caller holds the lock.
void AdoptParked(RegistryState& reg, void* handle) {
  CStationData* station = reg.by_handle.First(handle);
  if (station == nullptr) return;
  auto& parked = reg.parked;
  for (auto it = parked.begin(); it != parked.end();) {
    if (it->handle != handle) {
      ++it;
      continue;
    }
    reg.parked_bytes -= static_cast<size_t>(it->length);
    QueueBlock(station, it->msg.release(), it->tick);
    it = parked.erase(it);
  }
}

}  // namespace

void CStationData::ConnectStation() {
  RegistryState& reg = Registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    ++reg.connects_in_progress;
  }
  void* handle = VEXNETConnect(host_.c_str(), port_);
  if (handle == nullptr) handle = VEXNETConnectEx(host_.c_str(), port_);
  if (handle == nullptr) {
    DriverTrace("ERROR VEXNETConnectEx(%s, %d)", host_.c_str(), port_);
  }

  std::vector<ParkedBlock> orphans;
  Expired expired{};
  bool expire = false;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    --reg.connects_in_progress;
    const uint32_t now = platform::TickCount();
    // A handle other than the one held is a new connection (the link
    // library gives a live connection's own handle back): it has not been
    // silent, whatever the connection it replaces was.
    if (handle != nullptr && handle != connection) activity_tick = now;
    SetConnection(reg, this, handle);  // a former handle is overwritten, not closed
    if (handle != nullptr && !reg.parked.empty()) AdoptParked(reg, handle);
    if (reg.connects_in_progress == 0 && !reg.parked.empty()) {
      orphans.swap(reg.parked);
      reg.parked_bytes = 0;
    }
    if (handle != nullptr) {
      expire = CheckWatchdog(reg.by_handle, reg.by_handle.FirstHolding(this),
                             WatchdogTimeMs(), now, &expired);
    }
  }
  // Blocks that no connect claimed: dropped here, on the thread that drops
  // them, each with its error line.
  for (ParkedBlock& block : orphans) {
    block.msg.reset();
    TraceDroppedBlock(block.handle, block.length);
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
      // A connection is judged from its first holder, with all its holders;
      // once found silent, every holder's tick restarts, so a later holder
      // in this pass does not report it again.
      if (CheckWatchdog(reg.by_handle, reg.by_handle.FirstHolding(station),
                        watchdog_ms, now, &e)) {
        expired.push_back(e);
      }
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
    RegistryState& reg = Registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (entry.first->connection == entry.second) {
      SetConnection(reg, entry.first, nullptr);
    }
  }
}

}  // namespace tcpmsg
