// How long an endpoint (or a host name that did not resolve) is left alone
// after consecutive failures.

#ifndef TCPMSG_LINK_RETRY_DELAY_H_
#define TCPMSG_LINK_RETRY_DELAY_H_

#include <chrono>

namespace tcpmsg {
namespace link {

constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
constexpr std::chrono::milliseconds kLongestRetryDelay{30000};

// The delay after the n-th failure in a row (n >= 1): 1 s, 2 s, 4 s ...,
// never above 30 s.
constexpr std::chrono::milliseconds RetryDelay(int failures) {
  std::chrono::milliseconds delay = kFirstRetryDelay;
  for (int i = 1; i < failures && delay < kLongestRetryDelay; ++i) delay *= 2;
  return delay < kLongestRetryDelay ? delay : kLongestRetryDelay;
}

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_RETRY_DELAY_H_
