// Waiting for a state the library does not announce (a released
// connection, an expired retry delay, a file its writer renamed): asks
// again until the check holds, for a bounded time.

#ifndef TCPMSG_TESTS_LINK_POLL_UNTIL_H_
#define TCPMSG_TESTS_LINK_POLL_UNTIL_H_

#include <chrono>
#include <thread>

namespace tcpmsg {
namespace test {

// Long enough for a loaded machine or an emulator; a passing test never
// waits for it.
constexpr std::chrono::seconds kPollDeadline{20};

// True once check() holds; false if it still does not after `limit`.
template <typename Check>
bool PollUntil(Check check,
               std::chrono::steady_clock::duration limit = kPollDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return check();
}

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_LINK_POLL_UNTIL_H_
