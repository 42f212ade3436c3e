// How long an endpoint (or a host name that did not resolve) is left alone
// after a failed connect attempt.
//
// Each endpoint counts its failures; a failure takes the delay of its kind
// at the count it raises:
//   refused (the device's host answered, nothing listens yet: a device
//   restarting): 250 ms, 500 ms, 1 s, 2 s, then 2 s;
//   no answer (timed out, unreachable, no address, any other error):
//   1 s, 2 s, 4 s, 8 s, then 10 s.
// "Lookups busy" is no failure of the endpoint: it is tried again after
// 250 ms and leaves the count as it is. Every delay is capped by
// VEXLINK_RETRY_MAX_MS, then spread by +-20% at random, so that stations
// that failed together do not all try again together.
//
// The count falls back to 0 only when a connection that lasted at least
// kLastingConnection ends; a success alone keeps it, so a device that
// accepts and drops at once is not hammered. After any end the next
// attempt is immediate.

#ifndef TCPMSG_LINK_RETRY_DELAY_H_
#define TCPMSG_LINK_RETRY_DELAY_H_

#include <chrono>
#include <functional>
#include <system_error>

namespace tcpmsg {
namespace link {

enum class RetryKind {
  kRefused,      // counted, short delays
  kNoAnswer,     // counted, long delays
  kLookupsBusy,  // not counted
};

constexpr std::chrono::milliseconds kRefusedFirstDelay{250};
constexpr std::chrono::milliseconds kRefusedLongestDelay{2000};
constexpr std::chrono::milliseconds kNoAnswerFirstDelay{1000};
constexpr std::chrono::milliseconds kNoAnswerLongestDelay{10000};
constexpr std::chrono::milliseconds kLookupsBusyDelay{250};
// VEXLINK_RETRY_MAX_MS below this is taken as this.
constexpr std::chrono::milliseconds kLowestRetryMax{100};
// A connection that lasted this long resets its endpoint's count on ending.
constexpr std::chrono::seconds kLastingConnection{10};
// The random spread: each delay is multiplied by a factor in
// [1 - kRetrySpread, 1 + kRetrySpread].
constexpr double kRetrySpread = 0.2;

// The kind of a connect attempt's error.
RetryKind RetryKindOf(const std::error_code& error);

// The delay of kind before its spread and cap, at the failure count it
// reached (failures >= 1; ignored for kLookupsBusy).
constexpr std::chrono::milliseconds BaseRetryDelay(RetryKind kind,
                                                   int failures) {
  if (kind == RetryKind::kLookupsBusy) return kLookupsBusyDelay;
  const bool refused = kind == RetryKind::kRefused;
  const std::chrono::milliseconds longest =
      refused ? kRefusedLongestDelay : kNoAnswerLongestDelay;
  std::chrono::milliseconds delay =
      refused ? kRefusedFirstDelay : kNoAnswerFirstDelay;
  for (int i = 1; i < failures && delay < longest; ++i) delay *= 2;
  return delay < longest ? delay : longest;
}

// The delays in force for one run of the library: the cap and the source
// of the spread. Copied freely; any thread.
class RetryPolicy {
 public:
  // Gives a factor in [1 - kRetrySpread, 1 + kRetrySpread]; called on the
  // I/O thread only. Null: uniform at random.
  using Spread = std::function<double()>;

  RetryPolicy() = default;
  RetryPolicy(std::chrono::milliseconds max, Spread spread);

  // VEXLINK_RETRY_MAX_MS: decimal milliseconds, below kLowestRetryMax taken
  // as kLowestRetryMax; unset, empty or not a number: no cap. *rejected is
  // set when the variable is set but not a number.
  static std::chrono::milliseconds MaxFromEnvironment(bool* rejected);

  // The base delay capped; no spread.
  std::chrono::milliseconds Capped(RetryKind kind, int failures) const;
  // The capped delay spread at random: what an attempt actually waits.
  std::chrono::milliseconds Delay(RetryKind kind, int failures) const;

  // 0 for no cap.
  std::chrono::milliseconds max() const { return max_; }

 private:
  std::chrono::milliseconds max_{0};
  Spread spread_;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_RETRY_DELAY_H_
