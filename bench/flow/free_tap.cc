/*
 * Shows each freed text to the calling thread's sink, or counts it when there is none, then
 * forwards the block through a pointer shared by all threads.
 */
#include "bench/flow/free_tap.h"

#include <atomic>
#include <cstring>

namespace tcpmsg_bench {
namespace {

std::atomic<FreeFn> g_link_free{nullptr};
std::atomic<uint64_t> g_unseen{0};
thread_local TextSink t_sink = nullptr;
thread_local void* t_context = nullptr;

}  // namespace

void SetLinkFree(FreeFn free) { g_link_free.store(free); }

void SetFreeSink(TextSink sink, void* context) {
  t_sink = sink;
  t_context = context;
}

uint64_t UnseenFrees() { return g_unseen.load(std::memory_order_relaxed); }

}  // namespace tcpmsg_bench

// The driver's VEXNETFree calls land here (see the header).
extern "C" __attribute__((visibility("default"))) int VEXLINK_CALL
VEXNETFree(void* block) {
  using namespace tcpmsg_bench;
  // Returns before the sink, since strlen must not be given a null pointer.
  if (block == nullptr) return 1;
  if (t_sink != nullptr) {
    const unsigned char* text = static_cast<const unsigned char*>(block);
    // Must come before the forward below, after which the block may no longer be readable.
    t_sink(text, std::strlen(static_cast<const char*>(block)), t_context);
  } else {
    g_unseen.fetch_add(1, std::memory_order_relaxed);
  }
  const FreeFn link_free = g_link_free.load();
  return link_free != nullptr ? link_free(block) : 0;
}
