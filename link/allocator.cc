#include "link/allocator.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include <malloc.h>  // malloc_usable_size; _msize on Windows

namespace tcpmsg {
namespace link {
namespace {

// Counted with the size the C library reports for a block, the same on
// allocation and on release, so the count needs no record of its own.
std::atomic<long long> g_bytes_in_use{0};

long long SizeOf(void* block) {
#if defined(_WIN32)
  return static_cast<long long>(_msize(block));
#else
  return static_cast<long long>(malloc_usable_size(block));
#endif
}

}  // namespace

void* AllocateBlock(int count, int size) {
  if (count <= 0 || size <= 0) return nullptr;
  // A block is described by int lengths on both sides, so its size must be
  // an int as well; this also rules out any size_t overflow.
  if (count > INT_MAX / size) return nullptr;
  void* block = std::calloc(static_cast<std::size_t>(count),
                            static_cast<std::size_t>(size));
  if (block != nullptr) g_bytes_in_use.fetch_add(SizeOf(block));
  return block;
}

void FreeBlock(void* block) {
  if (block == nullptr) return;
  g_bytes_in_use.fetch_sub(SizeOf(block));
  std::free(block);
}

long long BlockBytesInUse() { return g_bytes_in_use.load(); }

}  // namespace link
}  // namespace tcpmsg
