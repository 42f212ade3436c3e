#include "link/endpoint_counters.h"

namespace tcpmsg {
namespace link {

void EndpointCounters::Delivered(int length, Clock::TimePoint at) {
  // One writer: a load and a store are enough, and cheaper than an
  // exchange on every block.
  blocks_.store(blocks_.load(std::memory_order_relaxed) + 1,
                std::memory_order_relaxed);
  bytes_.store(bytes_.load(std::memory_order_relaxed) +
                   static_cast<std::uint64_t>(length),
               std::memory_order_relaxed);
  last_block_.store(Ticks(at), std::memory_order_relaxed);
}

void EndpointCounters::SetPaused(bool paused) {
  // A steady clock's ticks stay far below 2^62 (146 years in nanoseconds).
  read_state_.store(Ticks(clock_.Now()) * 2 + (paused ? 1 : 0),
                    std::memory_order_relaxed);
}

std::optional<Clock::TimePoint> EndpointCounters::last_block() const {
  const std::int64_t ticks = last_block_.load(std::memory_order_relaxed);
  if (ticks == kNoBlock) return std::nullopt;
  return FromTicks(ticks);
}

bool EndpointCounters::paused(Clock::TimePoint* since) const {
  const std::int64_t state = read_state_.load(std::memory_order_relaxed);
  *since = FromTicks(state >> 1);
  return (state & 1) != 0;
}

}  // namespace link
}  // namespace tcpmsg
