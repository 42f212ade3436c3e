#include "driver/driver_state.h"

#include <atomic>
#include <cstring>

namespace tcpmsg {
namespace {
DriverConfig g_config{};  // host thread only
std::atomic<uint16_t> g_reply_timeout_ms{0};
std::atomic<uint16_t> g_frame_gap_ms{0};
std::atomic<uint32_t> g_watchdog_ms{0};
}  // namespace

void StoreConfig(const DriverConfig& config) {
  std::memcpy(&g_config, &config, sizeof g_config);
  g_reply_timeout_ms.store(config.ReplyTimeoutMs);
  g_frame_gap_ms.store(config.FrameGapMs);
  g_watchdog_ms.store(static_cast<uint32_t>(config.WatchdogSeconds) * 1000u);
}

const DriverConfig& ConfigCopy() { return g_config; }
uint16_t ConfiguredReplyTimeoutMs() { return g_reply_timeout_ms.load(); }
uint16_t ConfiguredFrameGapMs() { return g_frame_gap_ms.load(); }
uint32_t WatchdogTimeMs() { return g_watchdog_ms.load(); }

void ResetConfigForTest() {
  DriverConfig zero{};
  StoreConfig(zero);
}

}  // namespace tcpmsg
