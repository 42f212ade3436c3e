#include "platform/test_clock.h"

#include <atomic>
#include <functional>
#include <thread>

#include "platform/platform.h"

namespace tcpmsg {
namespace {
// Atomics: the I/O-thread side of a test may read the clock too.
std::atomic<uint32_t> g_now{1000};
std::atomic<uint32_t> g_thread_id{0};
}  // namespace

namespace test_clock {
void Set(uint32_t ms) { g_now.store(ms); }
void Advance(uint32_t ms) { g_now.fetch_add(ms); }
uint32_t Now() { return g_now.load(); }
void SetThreadId(uint32_t id) { g_thread_id.store(id); }
}  // namespace test_clock

namespace platform {
uint32_t TickCount() { return g_now.load(); }
uint32_t CurrentThreadId() {
  const uint32_t id = g_thread_id.load();
  if (id != 0) return id;
  return static_cast<uint32_t>(
      std::hash<std::thread::id>()(std::this_thread::get_id()));
}
}  // namespace platform
}  // namespace tcpmsg
