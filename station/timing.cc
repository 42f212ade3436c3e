/*
 * Holds two process-wide millisecond settings, both 0 at start, as atomics, so that readers on
 * other threads need no lock.
 */
#include "station/timing.h"

#include <atomic>

namespace tcpmsg {
namespace {
std::atomic<uint32_t> g_watchdog_ms{0};
std::atomic<uint16_t> g_frame_gap_ms{0};
}  // namespace

void SetStationTimes(uint32_t watchdog_ms, uint16_t frame_gap_ms) {
  g_watchdog_ms.store(watchdog_ms);
  g_frame_gap_ms.store(frame_gap_ms);
}

uint32_t WatchdogTimeMs() { return g_watchdog_ms.load(); }
uint16_t ConfiguredFrameGapMs() { return g_frame_gap_ms.load(); }

}  // namespace tcpmsg
