/*
 * Returns the driver's shared state to its starting values between test cases, emptying the
 * registry last.
 */
#include "tests/support/driver_reset.h"

#include <mutex>
#include <vector>

#include "address/current_header.h"
#include "driver/cycle_state.h"
#include "driver/driver_state.h"
#include "station/registry_state.h"
#include "udrv.h"

namespace tcpmsg {
namespace {

void ResetRegistry() {
  RegistryState& reg = Registry();
  std::vector<CStationData*> stations;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    // Swapped out under the lock but deleted after it is released, so no destructor runs with
    // reg.mu held.
    stations.swap(reg.stations);
    reg.by_name.Clear();
    reg.by_handle.Clear();
    reg.parked.clear();
    reg.parked_bytes = 0;
    reg.connects_in_progress = 0;
  }
  for (CStationData* station : stations) delete station;
}

}  // namespace

void ResetDriverForTest() {
  // Cleared before the records are deleted, so it is not left pointing at a freed one.
  CurrentStation() = nullptr;
  WriteStartTick() = 0;
  CurrentHeader() = CHeaderData{};
  StoreConfig(DriverConfig{});
  ResetRegistry();
}

}  // namespace tcpmsg
