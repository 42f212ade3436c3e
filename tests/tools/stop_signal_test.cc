// The Windows console handler, called as Windows calls it on a console
// close: on a thread of its own, the process ending when it returns.

#include "tools/common/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace tcpmsg_tools {
namespace {

#if defined(_WIN32)

// Polls cond up to a generous deadline.
bool Eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One process per test (CTest): the flags start clear in each. Both cases
// in one test, in this order, since StopFinished() cannot be undone.
TEST(ConsoleCloseTest, WaitsForTheCloseThenGivesUpAtItsBound) {
  // Not finished: the handler returns by its bound, the stop requested.
  std::atomic<bool> returned{false};
  std::thread bounded([&returned] {
    EXPECT_EQ(HandleConsoleEvent(CTRL_CLOSE_EVENT, 100), 1);
    returned.store(true);
  });
  EXPECT_TRUE(Eventually([&returned] { return returned.load(); }));
  bounded.join();
  EXPECT_TRUE(StopRequested());

  // With the tool's bound: no return while the tool is still closing, then
  // a return once it has finished.
  returned.store(false);
  std::atomic<bool> entered{false};
  std::thread waiting([&] {
    entered.store(true);
    EXPECT_EQ(HandleConsoleEvent(CTRL_CLOSE_EVENT), 1);
    returned.store(true);
  });
  ASSERT_TRUE(Eventually([&entered] { return entered.load(); }));
  EXPECT_FALSE(returned.load());  // 4.5 s of patience, far from spent
  StopFinished();
  EXPECT_TRUE(Eventually([&returned] { return returned.load(); }));
  waiting.join();
}

TEST(ConsoleCloseTest, CtrlCAndBreakStopWithoutWaiting) {
  EXPECT_EQ(HandleConsoleEvent(CTRL_C_EVENT), 1);
  EXPECT_EQ(HandleConsoleEvent(CTRL_BREAK_EVENT), 1);
  EXPECT_TRUE(StopRequested());
  EXPECT_EQ(HandleConsoleEvent(CTRL_LOGOFF_EVENT), 0);
}
#endif

}  // namespace
}  // namespace tcpmsg_tools
