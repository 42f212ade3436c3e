// Backpressure against real sockets on 127.0.0.1: a LinkService of the
// test's own with low limits, and a receiver that keeps each block in a
// VEXNETAlloc'd text, as the driver does, until the test frees it.
//
// A pause is seen in its trace line; that nothing arrives while paused is
// checked after a settling time, a bound that only shows "does not read".

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/allocator.h"
#include "link/block_cost.h"
#include "link/link_service.h"
#include "tests/link/figure.h"
#include "tests/link/loopback_server.h"
#include "tests/link/trace_lines.h"

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;

constexpr int kTimeoutMs = 10000;
constexpr milliseconds kSettle{200};
const char kLoopback[] = "127.0.0.1";

// The texts the receiver allocated, per handle, oldest first. One per
// process: the receiver is a plain C function.
class Keeper {
 public:
  static Keeper& Get() {
    static Keeper keeper;
    return keeper;
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& entry : kept_) {
      for (const Text& text : entry.second) link::FreeBlock(text.block);
    }
    kept_.clear();
    delivered_.clear();
    free_at_once_.clear();
  }

  // The handle's texts are freed as soon as they are kept.
  void FreeAtOnce(link::Handle handle) {
    std::lock_guard<std::mutex> lock(mu_);
    free_at_once_[handle] = true;
  }

  static void VEXLINK_CALL Keep(void* handle, unsigned char* data,
                                int length) {
    Get().Add(reinterpret_cast<link::Handle>(handle), data, length);
  }

  int delivered(link::Handle handle) {
    std::lock_guard<std::mutex> lock(mu_);
    return delivered_[handle];
  }

  bool WaitForDelivered(link::Handle handle, int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, TraceLines::kWait,
                             [&] { return delivered_[handle] >= count; });
  }

  // Frees the handle's oldest text; its bytes, or "" when none is kept.
  std::string FreeOldest(link::Handle handle) {
    Text text;
    {
      std::lock_guard<std::mutex> lock(mu_);
      std::deque<Text>& kept = kept_[handle];
      if (kept.empty()) return "";
      text = kept.front();
      kept.pop_front();
    }
    std::string bytes(static_cast<const char*>(text.block),
                      static_cast<std::size_t>(text.length));
    link::FreeBlock(text.block);  // outside mu_, as a host thread would
    return bytes;
  }

  std::string FreeAll(link::Handle handle) {
    std::string bytes;
    for (std::string one = FreeOldest(handle); !one.empty();
         one = FreeOldest(handle)) {
      bytes += one;
    }
    return bytes;
  }

 private:
  struct Text {
    void* block = nullptr;
    int length = 0;
  };

  void Add(link::Handle handle, const unsigned char* data, int length) {
    void* block = link::AllocateBlock(length, 1);
    if (block == nullptr) return;
    std::memcpy(block, data, static_cast<std::size_t>(length));
    std::lock_guard<std::mutex> lock(mu_);
    ++delivered_[handle];
    if (free_at_once_[handle]) {
      link::FreeBlock(block);
    } else {
      kept_[handle].push_back(Text{block, length});
    }
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<link::Handle, std::deque<Text>> kept_;
  std::map<link::Handle, int> delivered_;
  std::map<link::Handle, bool> free_at_once_;
};

link::BackpressureLimits Limits(std::uint64_t blocks, std::uint64_t bytes,
                                std::uint64_t total) {
  link::BackpressureLimits limits;
  limits.max_blocks = blocks;
  limits.max_bytes = bytes;
  limits.max_total_bytes = total;
  return limits;
}

std::string Paused(link::Handle handle) {
  return "vexlink connection " + std::to_string(handle) + " paused (";
}
std::string Resumed(link::Handle handle) {
  return "vexlink connection " + std::to_string(handle) + " resumed (";
}
// What a pause or resume line shows: the connection's blocks and bytes,
// and the bytes of every connection's total_blocks blocks, each with what
// it counts (bytes plus the per-block overhead).
std::string Held(std::uint64_t blocks, std::uint64_t bytes,
                 std::uint64_t total_blocks, std::uint64_t total_bytes) {
  const std::uint64_t k = link::kBlockOverhead;
  return std::to_string(blocks) + " blocks held, " + std::to_string(bytes) +
         " bytes, " + std::to_string(bytes + blocks * k) + " counted; total " +
         std::to_string(total_bytes) + " bytes, " +
         std::to_string(total_bytes + total_blocks * k) + " counted)";
}

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override { Keeper::Get().Reset(); }

  void TearDown() override {
    service_.reset();
    Keeper::Get().Reset();
    EXPECT_EQ(in_use_before_, link::BlockBytesInUse()) << "a block leaked";
    if (HasFailure()) {
      for (const std::string& line : trace_.All()) {
        std::fprintf(stderr, "trace: %s\n", line.c_str());
      }
    }
  }

  void Start(const link::BackpressureLimits& limits) {
    link::LinkOptions options;
    options.limits = limits;
    service_ = std::make_unique<link::LinkService>(options);
    ASSERT_TRUE(service_->Init());
    service_->SetTimeout(kTimeoutMs);
    service_->SetReceiver(&Keeper::Keep);
  }

  // Connects to the server, which accepts it as client number client.
  link::Handle Connect(LoopbackServer& server, int client) {
    const auto start = Stopwatch::now();
    link::Handle handle = 0;
    while (handle == 0 && Stopwatch::now() - start < kNoWait * 5) {
      handle = service_->Connect(kLoopback, server.port());
    }
    EXPECT_TRUE(server.WaitForClients(client + 1));
    return handle;
  }

  // Sends text and waits until it was delivered as one more block.
  void SendOneBlock(LoopbackServer& server, int client, link::Handle handle,
                    const std::string& text) {
    const int before = Keeper::Get().delivered(handle);
    ASSERT_TRUE(server.Send(client, text));
    ASSERT_TRUE(Keeper::Get().WaitForDelivered(handle, before + 1));
  }

  const long long in_use_before_ = link::BlockBytesInUse();
  TraceLines trace_;
  std::unique_ptr<link::LinkService> service_;
};

// --- Limits of one connection ------------------------------------------------

struct LimitCase {
  const char* name;
  std::uint64_t max_blocks;
  std::uint64_t max_bytes;  // counted: bytes plus the per-block overhead
  std::size_t block_bytes;  // each block sent
  int blocks_to_pause;
  int frees_to_resume;
};

class FlowLimitTest : public FlowTest,
                      public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FlowLimitTest, PausesOverTheLimitAndResumesBelowHalf) {
  const LimitCase& c = GetParam();
  Start(Limits(c.max_blocks, c.max_bytes, 0));
  LoopbackServer server;
  const link::Handle handle = Connect(server, 0);
  ASSERT_NE(0u, handle);

  std::string sent;
  for (int i = 0; i < c.blocks_to_pause; ++i) {
    const std::string block(c.block_bytes, static_cast<char>('a' + i));
    SendOneBlock(server, 0, handle, block);
    sent += block;
  }
  const std::uint64_t held = c.blocks_to_pause * c.block_bytes;
  EXPECT_EQ(Paused(handle) +
                Held(c.blocks_to_pause, held, c.blocks_to_pause, held),
            trace_.WaitFor(Paused(handle)));

  // Sent while paused: the kernel keeps it.
  const std::string late(c.block_bytes, 'z');
  ASSERT_TRUE(server.Send(0, late));
  sent += late;
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(c.blocks_to_pause, Keeper::Get().delivered(handle));
  EXPECT_EQ(0, trace_.Count(Resumed(handle)));

  std::string received;
  for (int i = 0; i < c.frees_to_resume; ++i) {
    received += Keeper::Get().FreeOldest(handle);
  }
  const int left = c.blocks_to_pause - c.frees_to_resume;
  EXPECT_EQ(Resumed(handle) + Held(left, left * c.block_bytes, left,
                                   left * c.block_bytes),
            trace_.WaitFor(Resumed(handle)));
  ASSERT_TRUE(Keeper::Get().WaitForDelivered(handle, c.blocks_to_pause + 1));
  received += Keeper::Get().FreeAll(handle);
  EXPECT_EQ(sent, received);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FlowLimitTest,
    ::testing::Values(
        // 5 blocks > 4; resumed at 1 block held (below 2).
        LimitCase{"Blocks", 4, 0, 3, 5, 4},
        // 4 blocks of 30 bytes count 120 + 4 overheads, over 100 + 3
        // overheads; resumed at one block held (2 are over half).
        LimitCase{"Bytes", 1000, 100 + 3 * link::kBlockOverhead, 30, 4, 3}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.name);
    });

// --- Many pauses ---------------------------------------------------------------

std::string Numbered(int first, int count) {
  std::string text;
  char cell[16];
  for (int i = first; i < first + count; ++i) {
    std::snprintf(cell, sizeof cell, "%07d;", i);
    text += cell;
  }
  return text;
}

TEST_F(FlowTest, NothingIsLostAndOrderIsKeptThroughManyPauses) {
  Start(Limits(4, 4096, 0));
  LoopbackServer server;
  const link::Handle handle = Connect(server, 0);
  ASSERT_NE(0u, handle);

  constexpr int kCellsPerSend = 512;  // 4 KiB
  constexpr int kSends = 256;         // 1 MiB in all
  std::atomic<bool> sent_all{true};
  std::thread station([&] {
    for (int s = 0; s < kSends; ++s) {
      if (!server.Send(0, Numbered(s * kCellsPerSend, kCellsPerSend))) {
        sent_all = false;
        return;
      }
    }
  });

  // A slow host: one text at a time, with pauses of its own.
  const std::string expected = Numbered(0, kSends * kCellsPerSend);
  std::string received;
  const auto start = Stopwatch::now();
  while (received.size() < expected.size() &&
         Stopwatch::now() - start < std::chrono::seconds(60)) {
    const std::string one = Keeper::Get().FreeOldest(handle);
    if (one.empty()) std::this_thread::sleep_for(milliseconds(1));
    received += one;
  }
  station.join();
  EXPECT_TRUE(sent_all.load());
  ASSERT_EQ(expected.size(), received.size());
  EXPECT_TRUE(expected == received) << "bytes out of order";
  const int pauses = trace_.Count(Paused(handle));
  EXPECT_GE(pauses, 10);
  // Every pause but perhaps the last was followed by a resume.
  EXPECT_GE(trace_.Count(Resumed(handle)), pauses - 1);
}

// --- Several connections -----------------------------------------------------

// Two stations, a and b, each with a server of its own.
class TwoStationFlowTest : public FlowTest {
 protected:
  void StartTwo(const link::BackpressureLimits& limits) {
    Start(limits);
    a = Connect(server_a, 0);
    b = Connect(server_b, 0);
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
  }

  LoopbackServer server_a;
  LoopbackServer server_b;
  link::Handle a = 0;
  link::Handle b = 0;
};

TEST_F(TwoStationFlowTest, OtherConnectionsKeepFlowingWhileOneIsPaused) {
  ASSERT_NO_FATAL_FAILURE(StartTwo(Limits(2, 0, 0)));
  Keeper::Get().FreeAtOnce(b);

  for (int i = 0; i < 3; ++i) SendOneBlock(server_a, 0, a, "a;");
  EXPECT_FALSE(trace_.WaitFor(Paused(a)).empty());
  // b delivers block after block, far past the limit that paused a.
  for (int i = 0; i < 50; ++i) SendOneBlock(server_b, 0, b, "b;");
  EXPECT_EQ(0, trace_.Count(Paused(b)));
  EXPECT_EQ(3, Keeper::Get().delivered(a));
}

TEST_F(TwoStationFlowTest, TheTotalPausesEveryConnectionThatDelivers) {
  ASSERT_NO_FATAL_FAILURE(StartTwo(Limits(1000, 1 << 20, 1000)));

  // a alone takes the total over its limit, and so pauses.
  ASSERT_TRUE(server_a.Send(0, std::string(1200, 'a')));
  EXPECT_FALSE(trace_.WaitFor(Paused(a)).empty());
  // b, far below its own limits, pauses after its next delivery.
  SendOneBlock(server_b, 0, b, "b1;");
  const std::string b_paused = trace_.WaitFor(Paused(b));
  EXPECT_EQ(Paused(b) + Held(1, 3, 2, 1203), b_paused);
  ASSERT_TRUE(server_b.Send(0, "b2;"));
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(1, Keeper::Get().delivered(b));

  // a's texts read: the total falls below 900, and both read again.
  EXPECT_EQ(std::string(1200, 'a'), Keeper::Get().FreeAll(a));
  EXPECT_FALSE(trace_.WaitFor(Resumed(a)).empty());
  EXPECT_FALSE(trace_.WaitFor(Resumed(b)).empty());
  ASSERT_TRUE(Keeper::Get().WaitForDelivered(b, 2));
  EXPECT_EQ("b1;b2;", Keeper::Get().FreeAll(b));
}

// --- Ends while paused ------------------------------------------------------

TEST_F(FlowTest, PeerCloseWhilePausedIsNoticedOnResumeAfterEveryByte) {
  Start(Limits(1, 0, 0));
  LoopbackServer server;
  const link::Handle handle = Connect(server, 0);
  ASSERT_NE(0u, handle);
  SendOneBlock(server, 0, handle, "one;");
  SendOneBlock(server, 0, handle, "two;");
  EXPECT_FALSE(trace_.WaitFor(Paused(handle)).empty());
  ASSERT_TRUE(server.Send(0, "last;"));
  server.CloseClient(0);
  const std::string ended =
      "vexlink connection " + std::to_string(handle) + " to " + kLoopback +
      ":" + std::to_string(server.port()) + " ended (closed by peer)";
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(0, trace_.Count(ended));

  std::string received = Keeper::Get().FreeAll(handle);
  EXPECT_EQ(ended, trace_.WaitFor(ended));
  received += Keeper::Get().FreeAll(handle);
  EXPECT_EQ("one;two;last;", received);
  // The ended connection was released: the endpoint connects anew.
  const link::Handle again = Connect(server, 1);
  EXPECT_NE(0u, again);
  EXPECT_NE(handle, again);
}

TEST_F(TwoStationFlowTest, DisconnectAndShutdownWhilePausedLeaveTextsToFreeLater) {
  ASSERT_NO_FATAL_FAILURE(StartTwo(Limits(1, 0, 0)));
  for (int i = 0; i < 2; ++i) SendOneBlock(server_a, 0, a, "a;");
  for (int i = 0; i < 2; ++i) SendOneBlock(server_b, 0, b, "b;");
  EXPECT_FALSE(trace_.WaitFor(Paused(a)).empty());
  EXPECT_FALSE(trace_.WaitFor(Paused(b)).empty());

  EXPECT_TRUE(service_->Disconnect(a));
  EXPECT_TRUE(server_a.WaitForClientGone(0));
  EXPECT_EQ("a;", Keeper::Get().FreeOldest(a));  // after the disconnect
  EXPECT_TRUE(service_->Shutdown());
  EXPECT_TRUE(server_b.WaitForClientGone(0));
  EXPECT_EQ("b;", Keeper::Get().FreeOldest(b));  // after the shutdown

  // A new run; the last texts of the old one are freed during it.
  ASSERT_TRUE(service_->Init());
  LoopbackServer server_c;
  const link::Handle c = Connect(server_c, 0);
  ASSERT_NE(0u, c);
  SendOneBlock(server_c, 0, c, "c;");
  EXPECT_EQ("a;", Keeper::Get().FreeAll(a));
  EXPECT_EQ("b;", Keeper::Get().FreeAll(b));
  // With the old run's texts freed, c pauses on its own holding alone.
  SendOneBlock(server_c, 0, c, "c;");
  EXPECT_EQ(Paused(c) + Held(2, 4, 2, 4), trace_.WaitFor(Paused(c)));
  EXPECT_EQ(0, trace_.Count(Resumed(a)));
  EXPECT_EQ(0, trace_.Count(Resumed(b)));
  // Texts still held when the service goes are freed after it (TearDown).
  service_.reset();
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
