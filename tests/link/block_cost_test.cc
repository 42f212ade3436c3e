// The per-block overhead that backpressure counts, against what the C
// library really gives out for a held message: the driver's record of it
// and its text from the link library's allocator.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "link/allocator.h"
#include "link/backpressure.h"
#include "link/block_cost.h"
#include "station/msg.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TCPMSG_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TCPMSG_SANITIZED 1
#endif
#endif

namespace tcpmsg {
namespace test {
namespace {

// Enough messages per length that the few chunks the C library keeps in its
// per-thread caches change the figure by well under a byte per message.
constexpr int kMessages = 4096;

#if defined(__GLIBC__) && !defined(TCPMSG_SANITIZED)
std::size_t InUse() { return mallinfo2().uordblks; }
#endif

// What held messages with texts of text_bytes cost per message, beyond the
// bytes asked of the allocator, as the C library counts its chunks; and
// what backpressure counted for them.
struct Measured {
  double real = 0;
  double counted = 0;
};

Measured PerMessage(int text_bytes) {
  Measured out;
#if defined(__GLIBC__) && !defined(TCPMSG_SANITIZED)
  auto flow = link::Backpressure::Create();
  flow->SetLimits(link::BackpressureLimits{0, 0, 0});
  link::HoldingRef holding = flow->NewHolding();
  std::vector<void*> records(kMessages);
  std::vector<void*> texts(kMessages);
  const std::size_t before = InUse();
  {
    link::DeliveryScope scope(holding.get());
    for (int i = 0; i < kMessages; ++i) {
      // The record as the driver allocates it (new CMsg), and its text.
      records[i] = ::operator new(sizeof(CMsg));
      texts[i] = link::AllocateBlock(text_bytes, 1);
    }
  }
  const std::size_t after = InUse();
  const link::HeldCounts counts = holding->counts();
  for (int i = 0; i < kMessages; ++i) {
    link::FreeBlock(texts[i]);
    ::operator delete(records[i]);
  }
  const double asked = static_cast<double>(text_bytes) * kMessages;
  out.real = (static_cast<double>(after - before) - asked) / kMessages;
  out.counted = (static_cast<double>(counts.cost) - asked) / kMessages;
#else
  (void)text_bytes;
#endif
  return out;
}

class BlockCostTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(TCPMSG_SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator lays blocks out its own way; "
                    "the overhead is that of the C library";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "measured with glibc's mallinfo2(); other C libraries "
                    "take the value reckoned in link/block_cost.h";
#endif
  }
};

TEST_F(BlockCostTest, CountedOverheadCoversEveryTextLengthAndIsTight) {
  // Lengths as the driver asks them (its text + 1): every remainder of the
  // C library's alignment, and some large texts.
  std::vector<int> lengths;
  for (int n = 1; n <= 48; ++n) lengths.push_back(n);
  for (int n : {100, 1000, 4097, 65537}) lengths.push_back(n);

  double most = 0;
  for (const int n : lengths) {
    const Measured m = PerMessage(n);
    EXPECT_DOUBLE_EQ(static_cast<double>(link::kBlockOverhead), m.counted)
        << n << "-byte texts";
    // Half a byte of slack for chunks taken from or left in the caches.
    EXPECT_LE(m.real, static_cast<double>(link::kBlockOverhead) + 0.5)
        << n << "-byte texts cost more than they are counted at";
    if (m.real > most) most = m.real;
  }
  // The worst length costs within an alignment step of the count: the
  // overhead is not a loose guess above reality.
  EXPECT_GE(most + 2 * sizeof(void*), static_cast<double>(link::kBlockOverhead))
      << "the most a message costs above its text is " << most;
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
