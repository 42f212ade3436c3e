/*
 * Turns the error of a failed connect attempt into the time to wait before the next one.
 * RetryKindOf sorts the error, Capped limits the base delay of that kind, and Delay applies the
 * random factor last. The policy keeps no failure count; the caller passes it in. As the spread
 * follows the cap, a wait can exceed the cap: with a cap of 1000 ms it lies between 800 and 1200
 * ms.
 */
#include "link/retry_delay.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

#include <asio/error.hpp>

#include "link/connect_error.h"
#include "link/env_number.h"

namespace tcpmsg {
namespace link {
namespace {

// One generator per thread (the I/O thread, in the library), seeded from
// the system and the clock: some systems' random_device is deterministic.
double RandomSpread() {
  thread_local std::minstd_rand generator(static_cast<unsigned>(
      std::random_device()() ^
      static_cast<unsigned>(
          std::chrono::steady_clock::now().time_since_epoch().count())));
  std::uniform_real_distribution<double> factor(1.0 - kRetrySpread,
                                                1.0 + kRetrySpread);
  return factor(generator);
}

}  // namespace

RetryKind RetryKindOf(const std::error_code& error) {
  if (error == ConnectError::kLookupsBusy) return RetryKind::kLookupsBusy;
  if (error == asio::error::connection_refused) return RetryKind::kRefused;
  // Unrecognised errors land here too, and so get the longer delays.
  return RetryKind::kNoAnswer;
}

RetryPolicy::RetryPolicy(std::chrono::milliseconds max, Spread spread)
    : max_(max), spread_(std::move(spread)) {}

std::chrono::milliseconds RetryPolicy::MaxFromEnvironment(bool* rejected) {
  std::uint64_t max = 0;
  const EnvRead read = ReadEnvNumber("VEXLINK_RETRY_MAX_MS", &max);
  *rejected = read == EnvRead::kNotANumber;
  // 0 stands for no cap, both for an unset variable and for a rejected one; only *rejected tells
  // them apart.
  if (read != EnvRead::kNumber) return std::chrono::milliseconds(0);
  const std::uint64_t lowest =
      static_cast<std::uint64_t>(kLowestRetryMax.count());
  // No delay is longer than 10 s, so a larger cap caps nothing.
  const std::uint64_t highest =
      static_cast<std::uint64_t>(kNoAnswerLongestDelay.count());
  // 50 becomes 100 and 60000 becomes 10000. A given 0 becomes 100, so it doesn't mean "no cap".
  // Clamping while still unsigned keeps a huge value from turning negative in the signed
  // milliseconds.
  return std::chrono::milliseconds(std::clamp(max, lowest, highest));
}

std::chrono::milliseconds RetryPolicy::Capped(RetryKind kind,
                                              int failures) const {
  const std::chrono::milliseconds base = BaseRetryDelay(kind, failures);
  // A fourth refusal has a base of 2000 ms: a cap of 1500 makes it 1500, a cap of 0 leaves it.
  return max_.count() > 0 ? std::min(base, max_) : base;
}

std::chrono::milliseconds RetryPolicy::Delay(RetryKind kind,
                                             int failures) const {
  double factor = spread_ ? spread_() : RandomSpread();
  // Holds a supplied spread to the same range as the built-in one.
  factor = std::clamp(factor, 1.0 - kRetrySpread, 1.0 + kRetrySpread);
  const double ms = static_cast<double>(Capped(kind, failures).count()) * factor;
  // The cast truncates, so adding 0.5 rounds to the nearest millisecond: 250 ms times 0.8875 is
  // 221.875 and gives 222.
  return std::chrono::milliseconds(static_cast<long long>(ms + 0.5));
}

}  // namespace link
}  // namespace tcpmsg
