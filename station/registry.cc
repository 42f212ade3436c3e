#include "station/registry.h"

#include <cstring>
#include <new>
#include <string_view>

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

namespace {

// Creates the record for name at the end of the registry and indexes it.
// All or nothing: null, with the registry unchanged, when memory is short.
// Caller holds the lock.
CStationData* AppendStation(RegistryState& reg, const char* name) {
  CStationData* station = nullptr;
  try {
    station = new CStationData(name, reg.stations.size());
    if (!reg.by_handle.Reserve(reg.stations.size() + 1) ||
        !reg.by_name.Reserve(reg.stations.size() + 1)) {
      throw std::bad_alloc();
    }
    reg.stations.push_back(station);
    reg.by_name.Insert(station);
  } catch (const std::bad_alloc&) {
    delete station;
    return nullptr;
  }
  return station;
}

}  // namespace

CStationData* FindAddStation(const char* name) {
  if (name == nullptr) name = "";
  RegistryState& reg = Registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  // Names match byte for byte: in the single-byte code pages the host runs
  // with, that matches exactly as a code-page-aware comparison does.
  if (CStationData* station = reg.by_name.Find(std::string_view(name))) {
    lock.unlock();
    DriverTrace("FindAddStation %s %d, %p", name,
                static_cast<int>(station->position),
                static_cast<void*>(station));
    return station;
  }
  CStationData* station = AppendStation(reg, name);
  lock.unlock();
  if (station == nullptr) {
    DriverTrace("NEW STATION %s ERROR sin memoria", name);
    return nullptr;
  }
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
  return Registry().by_handle.First(handle);
}

void SetConnection(RegistryState& reg, CStationData* station, void* handle) {
  if (station->connection == handle) return;
  if (station->connection != nullptr) reg.by_handle.Erase(station);
  station->connection = handle;
  if (handle != nullptr) reg.by_handle.Insert(station);
}

size_t StationCount() {
  RegistryState& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  return reg.stations.size();
}

}  // namespace tcpmsg
