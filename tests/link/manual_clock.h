// A clock for a LinkService that moves only when the test says so.

#ifndef TCPMSG_TESTS_LINK_MANUAL_CLOCK_H_
#define TCPMSG_TESTS_LINK_MANUAL_CLOCK_H_

#include <chrono>
#include <mutex>

#include "link/clock.h"

namespace tcpmsg {
namespace test {

class ManualClock final : public link::Clock {
 public:
  TimePoint Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

  void Advance(std::chrono::milliseconds step) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += step;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_ = TimePoint(std::chrono::hours(1));
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_MANUAL_CLOCK_H_
