// The threads of this process, as Linux lists them in /proc/self/task.
//
// A thread that has been joined may still be listed for a moment: under
// user-mode emulation (the 32-bit build run by qemu-i386-static) a join
// returns before the host's thread has left. Tests that count threads after
// a shutdown therefore wait for the count to settle, within a bound that
// still catches a thread that stays.

#ifndef TCPMSG_TESTS_SUPPORT_THREAD_COUNT_H_
#define TCPMSG_TESTS_SUPPORT_THREAD_COUNT_H_

#if defined(__linux__)

#include <dirent.h>

#include <chrono>
#include <thread>

namespace tcpmsg {
namespace test {

// -1 when /proc cannot be read.
inline int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// The count once it equals want, or what it is after 5 s.
inline int ThreadCountSettledAt(int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = ThreadCount();
  while (count != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

// The count once it has stayed the same for 200 ms (at most 5 s): a
// baseline taken right after a join may otherwise include the joined thread.
inline int SteadyThreadCount() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = ThreadCount();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - since < std::chrono::milliseconds(200)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = ThreadCount();
    if (now != count) {
      count = now;
      since = std::chrono::steady_clock::now();
    }
  }
  return count;
}

}  // namespace test
}  // namespace tcpmsg

#endif  // __linux__

#endif  // TCPMSG_TESTS_SUPPORT_THREAD_COUNT_H_
