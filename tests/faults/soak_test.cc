// Soak: 50 stations stream 10,000 short messages each, one write per
// message, while the host reads. Nothing may be lost, repeated or reordered
// (byte-exact per station), message numbers rise without gaps, and once the
// queues are drained the link library's allocator holds exactly what it held
// before the streams started. Prints the figures of the run.

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/cycle_state.h"
#include "link/allocator.h"
#include "tests/faults/station_farm.h"
#include "tests/support/driver_reset.h"
#include "tests/support/host_probe.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {
namespace {

constexpr int kStations = 50;
constexpr int kMessages = 10000;
constexpr int kWaitMs = 600000;  // a guard against a hang, not a target
constexpr int kMaxPerVisit = 256;   // read finishes per station per round

std::string Message(int station, int k) {
  char text[32];
  std::snprintf(text, sizeof text, "s%02d m%05d;", station, k);
  return text;
}

// In-use bytes of the process heap, where glibc can tell; -1 otherwise (and
// under AddressSanitizer, whose allocator glibc does not see).
int64_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const int64_t n = static_cast<int64_t>(mallinfo2().uordblks);
  return n > 0 ? n : -1;
#else
  return -1;
#endif
}

TEST(SoakTest, FiftyStationsTenThousandMessagesEach) {
#if defined(__GLIBC__)
  // One heap for every thread, so that the heap figure covers the link
  // library's I/O thread (where messages are made) as well as this one.
  mallopt(M_ARENA_MAX, 1);
#endif
  ResetDriverForTest();
  StationFarm farm(kStations);
  std::vector<std::string> expected(kStations);
  for (int s = 0; s < kStations; ++s) {
    StationFarm::Behaviour b;
    b.stream_count = kMessages;
    b.stream = [s](int k) { return Message(s, k); };
    b.hold_stream = true;
    farm.SetBehaviour(s, b);
    for (int k = 0; k < kMessages; ++k) expected[static_cast<size_t>(s)] += Message(s, k);
  }

  DriverConfig config{};
  config.ReplyTimeoutMs = 2000;
  config.WatchdogSeconds = 60;  // applied on every connect and idle sweep
  int status = -1;
  UDrvOpen(0, &config, nullptr, &status);
  for (int s = 0; s < kStations; ++s) ASSERT_EQ(ReadStartConnected(farm.name(s)), 0);
  ASSERT_TRUE(farm.WaitUntil([&] { return farm.total_accepted() == kStations; },
                             kWaitMs));

  // The test's own records of what it reads are allocated up front, so that
  // the heap figure below shows the driver and the link library only.
  std::vector<Taken> taken(kStations);
  for (int s = 0; s < kStations; ++s) {
    taken[static_cast<size_t>(s)].joined.reserve(expected[static_cast<size_t>(s)].size());
    taken[static_cast<size_t>(s)].numbers.reserve(kMessages);
  }

  // The starting point: every station record exists, every connection is
  // open, no message is queued.
  const long long link_start = link::BlockBytesInUse();
  const int64_t heap_start = HeapInUse();
  long long link_peak = link_start;
  size_t queue_peak = 0;
  const auto t0 = std::chrono::steady_clock::now();
  farm.ReleaseStreams();

  const auto complete = [&] {
    for (int s = 0; s < kStations; ++s) {
      if (taken[static_cast<size_t>(s)].joined.size() <
          expected[static_cast<size_t>(s)].size()) {
        return false;
      }
    }
    return true;
  };
  const auto deadline = t0 + std::chrono::milliseconds(kWaitMs);
  int rounds = 0;
  while (!complete() && std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (int s = 0; s < kStations; ++s) {
      ReadStart(farm.name(s));
      queue_peak = std::max(queue_peak, QueueLength(CurrentStation()));
      for (int i = 0; i < kMaxPerVisit && FinishOnce(&taken[static_cast<size_t>(s)]); ++i) {
        any = true;
      }
    }
    link_peak = std::max(link_peak, link::BlockBytesInUse());
    UDrvOnIdle();
    ++rounds;
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Anything still queued now would be more than was sent.
  int extra = 0;
  for (int s = 0; s < kStations; ++s) extra += Drain(farm.name(s), &taken[static_cast<size_t>(s)]);

  const long long link_end = link::BlockBytesInUse();
  const int64_t heap_end = HeapInUse();
  int64_t blocks = 0;
  size_t bytes = 0;
  for (int s = 0; s < kStations; ++s) {
    const Taken& t = taken[static_cast<size_t>(s)];
    blocks += t.messages;
    bytes += t.joined.size();
    EXPECT_TRUE(t.joined == expected[static_cast<size_t>(s)])
        << "station " << s << ": " << t.joined.size() << " of "
        << expected[static_cast<size_t>(s)].size() << " bytes, or not in order";
    EXPECT_TRUE(Consecutive(t.numbers)) << "station " << s;
    EXPECT_EQ(t.bad_presentations, 0) << "station " << s << ": " << t.first_bad;
    EXPECT_EQ(t.textless, 0) << "station " << s;
  }
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(link_end, link_start) << "message texts not given back";
  EXPECT_EQ(farm.total_streams_done(), kStations);

  std::printf(
      "soak: %d stations x %d messages = %zu bytes in %.1f s (%d host rounds)\n"
      "soak: %" PRId64 " driver messages (blocks as the link library read them), "
      "longest queue %zu\n"
      "soak: link allocator in use: %lld bytes before, peak %lld, %lld after "
      "draining\n",
      kStations, kMessages, bytes, seconds, rounds, blocks, queue_peak,
      link_start, link_peak, link_end);
  if (heap_start >= 0 && heap_end >= 0) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool cached = tunables == nullptr ||
                        std::strstr(tunables, "tcache_count=0") == nullptr;
    std::printf("soak: process heap in use (mallinfo2): %" PRId64
                " bytes before, %" PRId64 " after (%+" PRId64 ")%s\n",
                heap_start, heap_end, heap_end - heap_start,
                cached ? ", glibc's per-thread caches included" : "");
  } else {
    std::printf("soak: process heap in use: not measurable in this build\n");
  }
  std::fflush(stdout);
  ::testing::Test::RecordProperty("driver_messages", static_cast<int>(blocks));
  ::testing::Test::RecordProperty("link_bytes_peak", static_cast<int>(link_peak));

  UDrvClose();
  ResetDriverForTest();
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
