#include "station/registry.h"

#include <cstring>
#include <new>

#include "platform/decimal.h"
#include "platform/trace.h"
#include "station/registry_state.h"

namespace tcpmsg {

RegistryState& Registry() {
  // Never destroyed: reception callbacks may still run while the process
  // exits, and records are never freed while the driver is loaded.
  static RegistryState* state = new RegistryState;
  return *state;
}

std::mutex& RegistryMutex() { return Registry().mu; }

CStationData* FindAddStation(const char* name) {
  if (name == nullptr) name = "";
  RegistryState& reg = Registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  // Byte-wise comparison: in the single-byte code pages the host runs with,
  // it orders and matches exactly as a code-page-aware comparison does.
  for (size_t i = 0; i < reg.stations.size(); ++i) {
    CStationData* station = reg.stations[i];
    if (std::strcmp(station->name.c_str(), name) == 0) {
      lock.unlock();
      DriverTrace("FindAddStation %s %d, %p", name, static_cast<int>(i),
                  static_cast<void*>(station));
      return station;
    }
  }
  CStationData* station = nullptr;
  try {
    station = new CStationData(name);
    reg.stations.push_back(station);
  } catch (const std::bad_alloc&) {
    delete station;
    lock.unlock();
    DriverTrace("NEW STATION %s ERROR sin memoria", name);
    return nullptr;
  }
  lock.unlock();
  DriverTrace("NEW STATION %s %p", name, static_cast<void*>(station));
  return station;
}

void SplitStationName(const char* name, std::string* host, int* port) {
  if (name == nullptr) name = "";
  const char* colon = std::strchr(name, ':');
  if (name[0] == '\0' || colon == nullptr) {
    host->assign(name);
    *port = 4660;
    return;
  }
  host->assign(name, static_cast<size_t>(colon - name));
  // Read as atoi reads it, saturating on overflow as the Windows C runtime
  // does: a digit run too long for 32 bits never wraps to another port.
  const char* end = nullptr;
  *port = ReadDecimal(colon + 1, &end);
}

CStationData* FindStationByConnection(void* handle) {
  for (CStationData* station : Registry().stations) {
    if (station->connection == handle) return station;
  }
  return nullptr;
}

size_t StationCount() {
  RegistryState& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  return reg.stations.size();
}

}  // namespace tcpmsg
