// Backpressure: what each connection has delivered that the driver still
// holds, and when a connection must stop reading.
//
// The driver allocates each block's text with VEXNETAlloc inside the
// delivery callback and frees it with VEXNETFree once the host has read the
// message. A block allocated on the I/O thread during a delivery is
// attributed to the delivering connection's Holding (DeliveryScope); the
// Holding counts the blocks and bytes (as asked of VEXNETAlloc) not yet
// freed, and all Holdings of one Backpressure count a total.
//
// The byte limits count what holding a block costs, not its bytes alone:
// each block counts its bytes plus kBlockOverhead (link/block_cost.h), the
// driver's record of the message and the allocator's share. A 1-byte
// message costs some 64 bytes; counted by its text alone, a flood of them
// would hold 30 times the limit.
//
// The rules, with the limits of BackpressureLimits (0: no such limit):
//  - After a delivery, a connection that holds more than max_blocks blocks
//    or max_bytes bytes counted is paused: it stops reading, and the
//    kernel's flow control makes its station's sends wait. It resumes once
//    it holds fewer than half of both.
//  - While the total is over max_total_bytes, a connection is paused after
//    each of its deliveries. It resumes once it holds fewer than half of
//    both its limits and the total is below 90% of max_total_bytes.
//  - A connection that holds no block is never kept paused: it resumes
//    when its last block is freed, whatever the total. The driver's
//    watchdog drops a connection that has delivered nothing for a while and
//    whose messages have all been read; one kept paused with nothing held
//    could be dropped with its station's data still in the kernel. So while
//    the total is over its limit, each connection still holds up to one
//    read (64 KiB) more, and the blocks held stay below
//    max_total_bytes + connections x (64 KiB + kBlockOverhead).
//
// Threads and lifetime: a Holding is counted by references: one for its
// connection, one per block not yet freed, so a block freed long after its
// connection ended, after VEXNETShutdown or after a new VEXNETInit finds it
// still there; each Holding co-owns its Backpressure. Counters are atomic.
// mu_ of the Backpressure guards every Holding's pause state (by_total_,
// wake_) and the set of connections waiting for the total to fall; paused_
// is also read without it, on the free path. A connection's wake function
// runs under mu_, on whatever thread freed the block that allowed the
// resume, so it may only post work to the I/O thread.

#ifndef TCPMSG_LINK_BACKPRESSURE_H_
#define TCPMSG_LINK_BACKPRESSURE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "link/block_cost.h"

namespace tcpmsg {
namespace link {

// Byte limits count each block's bytes plus kBlockOverhead.
struct BackpressureLimits {
  std::uint64_t max_blocks = 100000;                 // per connection
  std::uint64_t max_bytes = 64ull << 20;             // per connection
  std::uint64_t max_total_bytes = 256ull << 20;      // all connections

  // VEXLINK_MAX_PENDING_BLOCKS, VEXLINK_MAX_PENDING_BYTES and
  // VEXLINK_MAX_TOTAL_BYTES: decimal, 0 for no limit; the default for a
  // variable that is unset, empty or not a number.
  static BackpressureLimits FromEnvironment();
};

// A connection's holdings as a trace line shows them: bytes as asked of
// the allocator; cost as the limits count them (bytes + kBlockOverhead per
// block).
struct HeldCounts {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
  std::uint64_t cost = 0;
  std::uint64_t total_bytes = 0;  // of every connection
  std::uint64_t total_cost = 0;
};

class Backpressure;

class Holding {
 public:
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

  // Any thread.
  void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Unref();

  // A block of bytes attributed to this holding; takes a reference. I/O
  // thread, inside a delivery.
  void AddBlock(std::uint64_t bytes);
  // That block freed; gives the reference back, and may wake the
  // connection. Any thread. The holding may be gone when this returns.
  void RemoveBlock(std::uint64_t bytes);

  // Any thread, a snapshot.
  HeldCounts counts() const;

  // wake is called once per pause that a freed block ends (see the header
  // comment); before Attach and after Detach, never. Attach on the I/O
  // thread; Detach on any thread, at the latest when the connection goes.
  void Attach(std::function<void()> wake);
  void Detach();

  // I/O thread, after a delivery: pauses the connection when the rules say
  // so. True when it is now paused: it must stop reading until woken.
  bool PauseIfOverLimit();

 private:
  friend class Backpressure;

  // As the limits count it: derived from the two counts rather than kept
  // as a third, which every block would otherwise update too.
  std::uint64_t cost() const {
    return bytes_.load() + blocks_.load() * kBlockOverhead;
  }

  explicit Holding(std::shared_ptr<Backpressure> flow);
  ~Holding() = default;

  const std::shared_ptr<Backpressure> flow_;
  std::atomic<int> refs_{1};
  std::atomic<std::uint64_t> blocks_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<bool> paused_{false};
  // Guarded by flow_->mu_.
  bool by_total_ = false;  // paused while the total was over its limit
  std::function<void()> wake_;
  // The list of holdings waiting for the total, when by_total_.
  Holding* prev_waiting_ = nullptr;
  Holding* next_waiting_ = nullptr;
};

// Owns one reference to a Holding.
class HoldingRef {
 public:
  HoldingRef() = default;
  explicit HoldingRef(Holding* adopted) : holding_(adopted) {}
  HoldingRef(HoldingRef&& other) noexcept : holding_(other.holding_) {
    other.holding_ = nullptr;
  }
  HoldingRef& operator=(HoldingRef&& other) noexcept;
  ~HoldingRef() {
    if (holding_ != nullptr) holding_->Unref();
  }

  Holding* get() const { return holding_; }
  Holding* operator->() const { return holding_; }

 private:
  Holding* holding_ = nullptr;
};

class Backpressure : public std::enable_shared_from_this<Backpressure> {
 public:
  static std::shared_ptr<Backpressure> Create();

  // For connections read from now on; Holdings of earlier runs keep
  // counting in the total. Any thread.
  void SetLimits(const BackpressureLimits& limits);

  // A new connection's holding.
  HoldingRef NewHolding();

  // Of every holding: bytes as asked for, and as the limits count them.
  std::uint64_t total_bytes() const { return total_bytes_.load(); }
  std::uint64_t total_cost() const { return total_cost_.load(); }

 private:
  friend class Holding;
  Backpressure() = default;

  // mu_ held.
  bool MayResumeLocked(const Holding& holding) const;
  void ResumeLocked(Holding* holding);
  void AddWaitingLocked(Holding* holding);
  void RemoveWaitingLocked(Holding* holding);

  void WakeIfAllowed(Holding* holding);
  void WakeWaitingForTotal();

  std::atomic<std::uint64_t> max_blocks_{0};
  std::atomic<std::uint64_t> max_bytes_{0};
  std::atomic<std::uint64_t> max_total_{0};
  std::atomic<std::uint64_t> total_cost_{0};  // counted (cost)
  std::atomic<std::uint64_t> total_bytes_{0};

  mutable std::mutex mu_;
  // Holdings paused by the total, woken when it falls below 90%: a list
  // through the holdings themselves, so pausing never allocates.
  Holding* first_waiting_ = nullptr;   // guarded by mu_
  std::atomic<int> waiting_count_{0};  // its length, also read without mu_
};

// While alive, blocks allocated on this thread are attributed to holding.
// I/O thread, around the receiver call.
class DeliveryScope {
 public:
  explicit DeliveryScope(Holding* holding);
  ~DeliveryScope();

  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;

 private:
  Holding* const previous_;
};

// The holding of the delivery under way on this thread, or null.
Holding* DeliveringHolding();

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_BACKPRESSURE_H_
