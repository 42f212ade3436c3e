/*
 * Function-local statics hold both slots, returned by reference for callers to assign.
 */
#include "driver/cycle_state.h"

namespace tcpmsg {

CStationData*& CurrentStation() {
  static CStationData* station = nullptr;
  return station;
}

uint32_t& WriteStartTick() {
  static uint32_t tick = 0;
  return tick;
}

}  // namespace tcpmsg
