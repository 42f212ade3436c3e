// Name lookups as the I/O thread sees them: one lookup per name at a time,
// answers remembered for a while, and every asker told on the I/O thread.
//
// Successes are remembered for 30 s. A failure is remembered for the
// shortest the no-answer retry delay of the name's failures in a row can be
// (retry_delay.h: 1 s, 2 s ... 10 s, capped, less its spread), so that the
// endpoints of that name that fail together share one lookup, and none
// finds a stale failure once its own retry is due.
//
// Threads: every member runs on the I/O thread of the io_context given; the
// pool's lookup threads only post results to it. Lives for one run of that
// thread: the owner calls LookupPool::Abandon() before it destroys the
// io_context, and destroys this only after the I/O thread has stopped.

#ifndef TCPMSG_LINK_LOOKUPS_H_
#define TCPMSG_LINK_LOOKUPS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/io_context.hpp>

#include "link/clock.h"
#include "link/lookup_pool.h"
#include "link/resolver.h"
#include "link/retry_delay.h"

namespace tcpmsg {
namespace link {

constexpr std::chrono::seconds kLookupLifetime{30};

class Lookups {
 public:
  using Done = std::function<void(const LookupResult& result)>;

  Lookups(asio::io_context& io, std::shared_ptr<LookupPool> pool,
          const Clock& clock, RetryPolicy retry);

  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;

  // Calls done with what host resolves to: at once when remembered, else
  // once the lookup under way for host (started now if there is none) ends.
  // False, without calling done, when a lookup was needed and none could be
  // started.
  bool Find(const std::string& host, Done done);

 private:
  struct Remembered {
    LookupResult result;
    Clock::TimePoint expires;
    int failures = 0;  // in a row; kept after expiry to grow the delay
  };

  void OnLookedUp(const std::string& host, LookupResult result);

  asio::io_context& io_;
  const std::shared_ptr<LookupPool> pool_;
  const Clock& clock_;
  const RetryPolicy retry_;
  std::unordered_map<std::string, Remembered> remembered_;
  std::unordered_map<std::string, std::vector<Done>> waiting_;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_LOOKUPS_H_
