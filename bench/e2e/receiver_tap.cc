#include "bench/e2e/receiver_tap.h"

#include <atomic>

namespace tcpmsg_bench {
namespace {

std::atomic<SetReceiverFn> g_link_setter{nullptr};
std::atomic<VexnetReceiver> g_driver_receiver{nullptr};
std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_blocks{0};

// On the link library's I/O thread, for every block.
void VEXLINK_CALL Tap(void* handle, unsigned char* data, int length) {
  const VexnetReceiver receiver =
      g_driver_receiver.load(std::memory_order_acquire);
  if (receiver == nullptr) return;
  receiver(handle, data, length);
  // After the driver has queued the block, so that a host that sees the
  // count finds the block queued.
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_release);
}

}  // namespace

void SetLinkReceiverSetter(SetReceiverFn setter) { g_link_setter.store(setter); }

bool ReceiverTapped() {
  return g_driver_receiver.load(std::memory_order_acquire) != nullptr;
}

uint64_t TappedBytes() { return g_bytes.load(std::memory_order_acquire); }

uint64_t TappedBlocks() { return g_blocks.load(std::memory_order_relaxed); }

}  // namespace tcpmsg_bench

// The driver's VEXNETSetReceiver call lands here (see the header).
extern "C" __attribute__((visibility("default"))) int VEXLINK_CALL
VEXNETSetReceiver(VexnetReceiver receiver) {
  using namespace tcpmsg_bench;
  const SetReceiverFn setter = g_link_setter.load();
  if (setter == nullptr) return 0;
  if (receiver == nullptr) {
    g_driver_receiver.store(nullptr, std::memory_order_release);
    return setter(nullptr);
  }
  g_driver_receiver.store(receiver, std::memory_order_release);
  return setter(&Tap);
}
