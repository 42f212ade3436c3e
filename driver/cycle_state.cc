#include "driver/cycle_state.h"

#include "address/current_header.h"
#include "driver/driver_state.h"
#include "station/registry.h"

namespace tcpmsg {

CStationData*& CurrentStation() {
  static CStationData* station = nullptr;
  return station;
}

uint32_t& WriteStartTick() {
  static uint32_t tick = 0;
  return tick;
}

void ResetDriverForTest() {
  CurrentStation() = nullptr;
  WriteStartTick() = 0;
  CurrentHeader() = CHeaderData{};
  ResetConfigForTest();
  ResetRegistryForTest();
}

}  // namespace tcpmsg
