// The clock that retry delays and remembered lookups are measured with.
// Waits on the network (the connect wait, the connect timeout) use the
// system's steady clock directly.

#ifndef TCPMSG_LINK_CLOCK_H_
#define TCPMSG_LINK_CLOCK_H_

#include <chrono>

namespace tcpmsg {
namespace link {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Any thread. Never goes back.
  virtual TimePoint Now() const = 0;

  // std::chrono::steady_clock; lives as long as the process.
  static const Clock& System();
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_CLOCK_H_
