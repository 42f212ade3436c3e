/*
 * Keeps the configuration copy, with the reply timeout also in an atomic for other threads.
 */
#include "driver/driver_state.h"

#include <atomic>
#include <cstring>

namespace tcpmsg {
namespace {
DriverConfig g_config{};  // host thread only
std::atomic<uint16_t> g_reply_timeout_ms{0};
}  // namespace

void StoreConfig(const DriverConfig& config) {
  std::memcpy(&g_config, &config, sizeof g_config);
  g_reply_timeout_ms.store(config.ReplyTimeoutMs);
  // The cast makes the product unsigned, so it wraps instead of overflowing; 30 seconds gives
  // 30000.
  SetStationTimes(static_cast<uint32_t>(config.WatchdogSeconds) * 1000u,
                  config.FrameGapMs);
}

const DriverConfig& ConfigCopy() { return g_config; }
uint16_t ConfiguredReplyTimeoutMs() { return g_reply_timeout_ms.load(); }

}  // namespace tcpmsg
