// The driver's own allocations on its busiest paths, counted.
//
// This program replaces the global operator new and stands in for the link
// library with a stub that allocates nothing itself, so every allocation
// counted between two readings is the driver's. A host polls every station
// many times a second, and each received block runs the reception path once:
// an idle poll (a read start and a read finish on a connected station with
// nothing queued) must allocate nothing, and a block must cost exactly its
// message record and its text, whatever the number of stations or the
// length of the queue.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "driver/cycle_state.h"
#include "link/vexlink.h"
#include "platform/test_clock.h"
#include "station/registry.h"
#include "tests/support/driver_reset.h"
#include "udrv.h"

namespace {

// Single-threaded: the stub link library has no thread of its own.
long g_news = 0;
long g_fail_after = -1;  // the allocation that many news from now fails
long g_texts = 0;        // VEXNETAlloc calls
long g_live_texts = 0;
long g_traces = 0;
std::string g_last_trace;
bool g_connect_fails = false;

void* CountedNew(size_t size) {
  ++g_news;
  if (g_fail_after == 0) {
    g_fail_after = -1;
    return nullptr;
  }
  if (g_fail_after > 0) --g_fail_after;
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void* operator new(size_t size) {
  void* p = CountedNew(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return CountedNew(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return CountedNew(size);
}
// The replacements pair malloc with free; GCC cannot see that through them.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// The stub link library: a station named "host:N" connects as handle N.
extern "C" {
int VEXNETInit(void) { return 1; }
int VEXNETSetTimeout(int) { return 1; }
int VEXNETSetReceiver(VexnetReceiver) { return 1; }
int VEXNETTrace(const char* line) {
  ++g_traces;
  if (line != nullptr) g_last_trace.assign(line);  // capacity kept: see Warm()
  return 1;
}
int VEXNETShutdown(void) { return 1; }
void* VEXNETConnect(const char*, int port) {
  if (g_connect_fails || port <= 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(port));
}
void* VEXNETConnectEx(const char* host, int port) {
  return VEXNETConnect(host, port);
}
int VEXNETDisconnect(void*) { return 1; }
void* VEXNETAlloc(int count, int size) {
  ++g_texts;
  if (count <= 0 || size <= 0) return nullptr;
  void* block = std::calloc(static_cast<size_t>(count), static_cast<size_t>(size));
  if (block != nullptr) ++g_live_texts;
  return block;
}
int VEXNETFree(void* block) {
  if (block == nullptr) return 0;
  --g_live_texts;
  std::free(block);
  return 1;
}
void VEXNETSetTraceSink(VexnetTraceSink, void*) {}
}  // extern "C"

namespace tcpmsg {
namespace test {
namespace {

// A host text too long for any short-string buffer, so that a copy of it
// would show as an allocation.
std::string Name(int n) {
  return "plc-with-a-long-host-name:" + std::to_string(n);
}

class AllocationTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ResetDriverForTest();
    g_connect_fails = false;
    g_fail_after = -1;
    test_clock::Set(1000);
    DriverConfig config{};
    config.WatchdogSeconds = 60;
    int status = 0;
    UDrvOpen(0, &config, nullptr, &status);
    for (int n = 1; n <= GetParam(); ++n) {
      ASSERT_EQ(ReadStart(Name(n)), 1) << Name(n);
    }
    g_last_trace.reserve(4096);
  }
  void TearDown() override {
    UDrvClose();
    ResetDriverForTest();
    EXPECT_EQ(g_live_texts, 0);
  }

  static int ReadStart(const std::string& name) {
    const char* addresses[] = {"1", "2H"};
    int status = -1;
    return UDrvReadGroupStart(name.c_str(), "RX", addresses, 2, &status);
  }
  static int Finish(DriverValue* values, int count, int* status) {
    return UDrvReadGroupFinish(values, count, status);
  }
  static void Deliver(int n, std::vector<unsigned char>* bytes) {
    HandTCPIntsExt(reinterpret_cast<void*>(static_cast<uintptr_t>(n)),
                   bytes->data(), static_cast<int>(bytes->size()));
  }
};

TEST_P(AllocationTest, IdlePollAllocatesNothing) {
  const int last = GetParam();
  DriverValue values[2] = {};
  int status = -1;
  // The first poll of a name may size the current header's station text.
  ASSERT_EQ(ReadStart(Name(last)), 1);
  ASSERT_EQ(Finish(values, 2, &status), 0);

  const std::string names[] = {Name(1), Name(last)};
  const long news = g_news;
  const long texts = g_texts;
  const long traces = g_traces;
  for (int i = 0; i < 100; ++i) {
    for (const std::string& name : names) {
      ASSERT_EQ(ReadStart(name), 1);
      ASSERT_EQ(Finish(values, 2, &status), 0);
      ASSERT_EQ(status, 0);
    }
  }
  EXPECT_EQ(g_news - news, 0);
  EXPECT_GT(g_traces, traces);  // the trace lines were written all the same
  EXPECT_EQ(g_texts - texts, 0);
}

TEST_P(AllocationTest, BlockCostsItsRecordAndItsTextOnly) {
  const int last = GetParam();
  constexpr int kBlocks = 2000;
  std::vector<std::vector<unsigned char>> blocks;
  for (int i = 0; i < 10; ++i) {
    const std::string text = "block " + std::to_string(i);
    blocks.emplace_back(text.begin(), text.end());
  }
  const long news = g_news;
  const long texts = g_texts;
  for (int i = 0; i < kBlocks; ++i) Deliver(last, &blocks[static_cast<size_t>(i % 10)]);
  EXPECT_EQ(g_news - news, kBlocks);
  EXPECT_EQ(g_texts - texts, kBlocks);
  EXPECT_EQ(g_live_texts, kBlocks);

  // Reading them back allocates nothing either.
  ASSERT_EQ(ReadStart(Name(last)), 1);
  DriverValue value{};
  int status = -1;
  const long before_reads = g_news;
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(Finish(&value, 1, &status), 1);
  EXPECT_EQ(g_news - before_reads, 0);
  EXPECT_EQ(g_live_texts, 0);
  EXPECT_STREQ(value.value, "07D0|block 9");
}

INSTANTIATE_TEST_SUITE_P(Stations, AllocationTest,
                         ::testing::Values(1, 100, 10000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Stations" + std::to_string(info.param);
                         });

// When the message record itself cannot be had, the block is dropped with
// its error line and its text goes back: nothing queued, nothing kept.
TEST(AllocationFailureTest, BlockWithoutARecordIsDroppedWithItsLine) {
  ResetDriverForTest();
  DriverConfig config{};
  int status = 0;
  UDrvOpen(0, &config, nullptr, &status);
  const char* addresses[] = {"1"};
  ASSERT_EQ(UDrvReadGroupStart("plc:7", "RX", addresses, 1, &status), 1);
  unsigned char bytes[] = {'a', 'b', 'c'};
  const long traces = g_traces;
  g_fail_after = 0;
  HandTCPIntsExt(reinterpret_cast<void*>(uintptr_t{7}), bytes, 3);
  EXPECT_EQ(g_traces - traces, 1);
  EXPECT_NE(g_last_trace.find("HandIntsExt ERROR "), std::string::npos)
      << g_last_trace;
  EXPECT_NE(g_last_trace.find(" <3>"), std::string::npos) << g_last_trace;
  EXPECT_EQ(g_live_texts, 0);
  DriverValue value{};
  EXPECT_EQ(UDrvReadGroupFinish(&value, 1, &status), 0);  // nothing queued
  // The next block is queued as message 1: the lost one took no number.
  HandTCPIntsExt(reinterpret_cast<void*>(uintptr_t{7}), bytes, 3);
  EXPECT_EQ(UDrvReadGroupFinish(&value, 1, &status), 1);
  EXPECT_STREQ(value.value, "0001|abc");
  UDrvClose();
  ResetDriverForTest();
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
