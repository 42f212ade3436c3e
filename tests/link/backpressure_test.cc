// The backpressure rules on their own, without sockets: which delivery
// pauses a connection, which freed block wakes it, and blocks freed after
// their connection and their service are gone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/allocator.h"
#include "link/backpressure.h"
#include "link/block_cost.h"

namespace tcpmsg {
namespace test {
namespace {

using link::Backpressure;
using link::BackpressureLimits;
using link::DeliveryScope;
using link::HoldingRef;

constexpr std::uint64_t kOverhead = link::kBlockOverhead;

// The size of a block that the limits count at cost.
int TextFor(std::uint64_t cost) { return static_cast<int>(cost - kOverhead); }

BackpressureLimits Limits(std::uint64_t blocks, std::uint64_t bytes,
                          std::uint64_t total) {
  BackpressureLimits limits;
  limits.max_blocks = blocks;
  limits.max_bytes = bytes;
  limits.max_total_bytes = total;
  return limits;
}

// One connection as the library drives it: blocks allocated inside a
// delivery, a pause decided after it, wakes counted.
class FakeConnection {
 public:
  explicit FakeConnection(Backpressure& flow) : holding_(flow.NewHolding()) {
    holding_->Attach([this] { ++wakes_; });
  }
  ~FakeConnection() {
    holding_->Detach();
    for (void* block : blocks_) link::FreeBlock(block);
  }

  // A delivery that allocates one block per size; true when it paused.
  bool Deliver(const std::vector<int>& sizes) {
    {
      DeliveryScope scope(holding_.get());
      for (const int size : sizes) blocks_.push_back(link::AllocateBlock(size, 1));
    }
    return holding_->PauseIfOverLimit();
  }
  bool Deliver(int size) { return Deliver(std::vector<int>{size}); }

  void FreeOldest() {
    link::FreeBlock(blocks_.front());
    blocks_.erase(blocks_.begin());
  }
  void FreeAll() {
    while (!blocks_.empty()) FreeOldest();
  }

  int wakes() const { return wakes_; }
  std::uint64_t held_blocks() const { return holding_->counts().blocks; }
  std::uint64_t held_bytes() const { return holding_->counts().bytes; }
  std::uint64_t held_cost() const { return holding_->counts().cost; }

 private:
  HoldingRef holding_;
  std::vector<void*> blocks_;
  int wakes_ = 0;
};

// --- One connection's own limits --------------------------------------------

struct OwnLimitCase {
  const char* name;
  std::uint64_t max_blocks;
  std::uint64_t max_bytes;  // plus `overheads` times the per-block overhead
  std::uint64_t overheads;
  std::vector<int> sizes;  // one delivery of one block each
  int paused_after;        // deliveries until the pause (1-based)
  int frees_to_wake;       // oldest blocks freed until the wake
};

class OwnLimitTest : public ::testing::TestWithParam<OwnLimitCase> {};

TEST_P(OwnLimitTest, PausesOverTheLimitAndWakesBelowHalfOfBoth) {
  const OwnLimitCase& c = GetParam();
  auto flow = Backpressure::Create();
  const std::uint64_t max_bytes =
      c.max_bytes == 0 ? 0 : c.max_bytes + c.overheads * kOverhead;
  flow->SetLimits(Limits(c.max_blocks, max_bytes, 0));
  FakeConnection connection(*flow);

  int deliveries = 0;
  bool paused = false;
  for (const int size : c.sizes) {
    ++deliveries;
    paused = connection.Deliver(size);
    if (paused) break;
  }
  ASSERT_TRUE(paused);
  EXPECT_EQ(c.paused_after, deliveries);

  int frees = 0;
  while (connection.wakes() == 0 && connection.held_blocks() > 0) {
    connection.FreeOldest();
    ++frees;
  }
  EXPECT_EQ(c.frees_to_wake, frees);
  EXPECT_EQ(1, connection.wakes());
  // Woken once per pause: further frees do not wake again.
  connection.FreeAll();
  EXPECT_EQ(1, connection.wakes());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OwnLimitTest,
    ::testing::Values(
        // 5 > 4 blocks pauses; 2 held is half, 1 is below.
        OwnLimitCase{"BlockLimit", 4, 0, 0, {1, 1, 1, 1, 1, 1}, 5, 4},
        // Every block counts its overhead: 1100 bytes in 3 blocks are over
        // 1000 bytes and 2 overheads, and pause; with 500 bytes in one block
        // held (half) it stays paused.
        OwnLimitCase{"ByteLimit", 0, 1000, 2, {100, 500, 500}, 3, 3},
        // 10 + 600 + 500 bytes: the bytes pause first (3 blocks < 100);
        // after the first two frees one block of 500 bytes is still half.
        OwnLimitCase{"BytesBeforeBlocks", 100, 1000, 2, {10, 600, 500}, 3, 3},
        // 4 blocks, 40 bytes: the blocks pause first; below half of both
        // needs fewer than 2 blocks and 500 bytes.
        OwnLimitCase{"BlocksBeforeBytes", 3, 1000, 0, {10, 10, 10, 10}, 4, 3},
        // 1-byte blocks under a limit of 10 such blocks at cost: the 11th
        // pauses, where their 11 bytes alone would be nowhere near it;
        // resumed with 4 held (5 at cost is half).
        OwnLimitCase{"OverheadCountsTowardBytes", 0, 10, 10,
                     std::vector<int>(12, 1), 11, 7},
        // Exactly at the limit is not over it.
        OwnLimitCase{"AtTheLimitKeepsReading", 2, 0, 0, {1, 1, 1}, 3, 3}),
    [](const ::testing::TestParamInfo<OwnLimitCase>& info) {
      return std::string(info.param.name);
    });

TEST(BackpressureTest, NoLimitsNeverPause) {
  auto flow = Backpressure::Create();
  flow->SetLimits(Limits(0, 0, 0));
  FakeConnection connection(*flow);
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(connection.Deliver(100));
}

TEST(BackpressureTest, BlocksOutsideADeliveryAreNotAttributed) {
  auto flow = Backpressure::Create();
  // A total that a 1-byte block reaches but is not over.
  flow->SetLimits(Limits(1, 0, 1 + kOverhead));
  FakeConnection connection(*flow);
  void* loose = link::AllocateBlock(1000, 1);
  EXPECT_EQ(0u, flow->total_cost());
  EXPECT_EQ(0u, connection.held_blocks());
  EXPECT_FALSE(connection.Deliver(1));
  link::FreeBlock(loose);
}

TEST(BackpressureTest, HoldingsCountWhatIsAskedForAndGiveItBack) {
  auto flow = Backpressure::Create();
  FakeConnection a(*flow);
  FakeConnection b(*flow);
  a.Deliver(std::vector<int>{10, 20});
  b.Deliver(300);
  EXPECT_EQ(2u, a.held_blocks());
  EXPECT_EQ(30u, a.held_bytes());
  EXPECT_EQ(30u + 2 * kOverhead, a.held_cost());
  EXPECT_EQ(330u, flow->total_bytes());
  EXPECT_EQ(330u + 3 * kOverhead, flow->total_cost());
  a.FreeAll();
  b.FreeAll();
  EXPECT_EQ(0u, flow->total_bytes());
  EXPECT_EQ(0u, flow->total_cost());
}

// --- The total over all connections -----------------------------------------

// Blocks are sized by what they count (TextFor).
class TotalLimitTest : public ::testing::Test {
 protected:
  // Own limits out of reach; a total of 10000 counted, resumed below 9000.
  void SetUp() override { flow_->SetLimits(Limits(1000, 1000000, 10000)); }

  std::shared_ptr<Backpressure> flow_ = Backpressure::Create();
};

TEST_F(TotalLimitTest, EveryConnectionThatDeliversWhileOverIsPaused) {
  FakeConnection big(*flow_);
  FakeConnection small(*flow_);
  EXPECT_FALSE(small.Deliver(TextFor(1000)));
  EXPECT_TRUE(big.Deliver(TextFor(9500)));  // total 10500
  EXPECT_TRUE(small.Deliver(TextFor(200)));
  // Freeing big's block takes the total to 1200: both may read again.
  big.FreeAll();
  EXPECT_EQ(1, big.wakes());
  EXPECT_EQ(1, small.wakes());
}

TEST_F(TotalLimitTest, ResumesOnlyBelowNinetyPercentOfTheTotal) {
  FakeConnection a(*flow_);
  FakeConnection b(*flow_);
  EXPECT_FALSE(a.Deliver(std::vector<int>{TextFor(5000), TextFor(1500),
                                           TextFor(1000), TextFor(2500)}));
  EXPECT_TRUE(b.Deliver(TextFor(200)));  // 10200
  a.FreeOldest();  // total 5200; a itself was never paused
  EXPECT_EQ(1, b.wakes());
  EXPECT_EQ(0, a.wakes());
}

TEST_F(TotalLimitTest, StaysPausedWhileTheTotalIsAtNinetyPercentOrMore) {
  FakeConnection a(*flow_);
  FakeConnection b(*flow_);
  EXPECT_FALSE(a.Deliver(
      std::vector<int>{TextFor(1000), TextFor(1000), TextFor(8000)}));
  EXPECT_TRUE(b.Deliver(std::vector<int>{TextFor(500), TextFor(500)}));
  a.FreeOldest();  // 10000
  EXPECT_EQ(0, b.wakes());
  b.FreeOldest();  // 9500, b still holds a block
  EXPECT_EQ(0, b.wakes());
  a.FreeOldest();  // 8500
  EXPECT_EQ(1, b.wakes());
}

TEST_F(TotalLimitTest, AConnectionThatHoldsNothingIsNeverKeptPaused) {
  FakeConnection flooder(*flow_);
  FakeConnection quiet(*flow_);
  EXPECT_TRUE(flooder.Deliver(TextFor(12000)));
  // A delivery that left nothing behind (the driver kept no text of it).
  EXPECT_FALSE(quiet.Deliver(std::vector<int>{}));
  // One that did: paused, and woken as soon as its own block is freed,
  // although the total is still over the limit.
  EXPECT_TRUE(quiet.Deliver(TextFor(200)));
  quiet.FreeAll();
  EXPECT_EQ(1, quiet.wakes());
  EXPECT_EQ(0, flooder.wakes());
  EXPECT_GT(flow_->total_cost(), 10000u);
}

TEST_F(TotalLimitTest, ADetachedConnectionIsNeitherWokenNorCounted) {
  FakeConnection b(*flow_);
  {
    FakeConnection a(*flow_);
    EXPECT_TRUE(a.Deliver(TextFor(12000)));
    EXPECT_TRUE(b.Deliver(TextFor(200)));
  }  // a detaches and frees its block: the total falls, b wakes
  EXPECT_EQ(200u, flow_->total_cost());
  EXPECT_EQ(1, b.wakes());
}

// --- Lifetime ---------------------------------------------------------------

TEST(BackpressureLifetimeTest, BlocksOutliveTheirConnectionAndTheirService) {
  std::vector<void*> blocks;
  {
    auto flow = Backpressure::Create();
    flow->SetLimits(Limits(2, 0, 0));
    HoldingRef holding = flow->NewHolding();
    holding->Attach([] { FAIL() << "woken after its connection went"; });
    {
      DeliveryScope scope(holding.get());
      for (int i = 0; i < 5; ++i) blocks.push_back(link::AllocateBlock(8, 1));
    }
    EXPECT_TRUE(holding->PauseIfOverLimit());
    holding->Detach();
  }  // the connection's reference and the service's are gone
  // Freed on another thread, as the host does; ASan sees any use after free.
  std::thread host([&] {
    for (void* block : blocks) link::FreeBlock(block);
  });
  host.join();
}

TEST(BackpressureLifetimeTest, WakesFromManyFreeingThreadsComeOncePerPause) {
  auto flow = Backpressure::Create();
  flow->SetLimits(Limits(64, 0, 0));
  std::atomic<int> wakes{0};
  HoldingRef holding = flow->NewHolding();
  holding->Attach([&wakes] { ++wakes; });
  for (int round = 1; round <= 50; ++round) {
    std::vector<void*> blocks;
    {
      DeliveryScope scope(holding.get());
      for (int i = 0; i < 65; ++i) blocks.push_back(link::AllocateBlock(4, 1));
    }
    ASSERT_TRUE(holding->PauseIfOverLimit());
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
      hosts.emplace_back([&blocks, t] {
        for (std::size_t i = t; i < blocks.size(); i += 4) {
          link::FreeBlock(blocks[i]);
        }
      });
    }
    for (std::thread& host : hosts) host.join();
    ASSERT_EQ(round, wakes.load());
  }
  holding->Detach();
  EXPECT_EQ(0u, flow->total_cost());
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
