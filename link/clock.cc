#include "link/clock.h"

namespace tcpmsg {
namespace link {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& Clock::System() {
  // Never destroyed: a lookup thread or a late caller may still ask.
  static const SteadyClock* const clock = new SteadyClock();
  return *clock;
}

}  // namespace link
}  // namespace tcpmsg
