// What an endpoint's connections deliver, counted for VEXNETGetStats and the
// metrics file while they read.
//
// Threads: only the I/O thread writes (the connection that reads, and
// LinkService when a connection starts); any thread reads, without a lock.
// Each figure is one atomic, so a reader sees every figure whole, though
// not all of them from the same instant.

#ifndef TCPMSG_LINK_ENDPOINT_COUNTERS_H_
#define TCPMSG_LINK_ENDPOINT_COUNTERS_H_

#include <atomic>
#include <cstdint>
#include <climits>
#include <optional>

#include "link/backpressure.h"
#include "link/clock.h"

namespace tcpmsg {
namespace link {

class EndpointCounters {
 public:
  // clock outlives the counters.
  explicit EndpointCounters(const Clock& clock) : clock_(clock) {}

  EndpointCounters(const EndpointCounters&) = delete;
  EndpointCounters& operator=(const EndpointCounters&) = delete;

  // Any thread: the counters' clock, read once per read from the socket
  // and passed to Delivered() for every block that read gives.
  Clock::TimePoint Now() const { return clock_.Now(); }

  // I/O thread: a block of length bytes handed to the receiver at `at`.
  void Delivered(int length, Clock::TimePoint at);
  // I/O thread: the current connection starts reading, stops reading
  // (backpressure) or reads again; each starts the time in that state.
  void ReadingStarted() { SetPaused(false); }
  void SetPaused(bool paused);

  // Any thread.
  std::uint64_t blocks() const { return blocks_.load(std::memory_order_relaxed); }
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // When the last block was delivered; none before the first.
  std::optional<Clock::TimePoint> last_block() const;
  // Whether the current connection is paused, and since when it has been
  // paused or reading, taken together.
  bool paused(Clock::TimePoint* since) const;

 private:
  static std::int64_t Ticks(Clock::TimePoint t) {
    return t.time_since_epoch().count();
  }
  static Clock::TimePoint FromTicks(std::int64_t ticks) {
    return Clock::TimePoint(Clock::TimePoint::duration(ticks));
  }

  const Clock& clock_;
  std::atomic<std::uint64_t> blocks_{0};
  std::atomic<std::uint64_t> bytes_{0};
  // Clock ticks; kNoBlock before the first.
  static constexpr std::int64_t kNoBlock = INT64_MIN;
  std::atomic<std::int64_t> last_block_{kNoBlock};
  // Clock ticks since the state began, shifted left by one, with the pause
  // in the lowest bit: one store changes both together.
  std::atomic<std::int64_t> read_state_{0};
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_ENDPOINT_COUNTERS_H_
