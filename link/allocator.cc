#include "link/allocator.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>  // malloc_usable_size; _msize on Windows

#include "link/backpressure.h"

namespace tcpmsg {
namespace link {
namespace {

// In front of every block. 16 bytes on 32- and 64-bit builds, so the
// caller's part keeps the alignment the C library gave the whole.
union BlockHeader {
  struct {
    Holding* holding;      // attributed to, or null; one reference held
    std::uint32_t bytes;   // as asked for
  } fields;
  unsigned char pad[16];
};
static_assert(sizeof(BlockHeader) == 16, "header keeps 16-byte alignment");

// Counted with the size the C library reports for a block, the same on
// allocation and on release, so the count needs no record of its own.
std::atomic<long long> g_bytes_in_use{0};

long long SizeOf(void* base) {
#if defined(_WIN32)
  return static_cast<long long>(_msize(base));
#else
  return static_cast<long long>(malloc_usable_size(base));
#endif
}

}  // namespace

void* AllocateBlock(int count, int size) {
  if (count <= 0 || size <= 0) return nullptr;
  // A block is described by int lengths on both sides, so its size must be
  // an int as well; this also rules out any size_t overflow.
  if (count > INT_MAX / size) return nullptr;
  const std::size_t bytes =
      static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
  void* base = std::calloc(1, sizeof(BlockHeader) + bytes);
  if (base == nullptr) return nullptr;
  g_bytes_in_use.fetch_add(SizeOf(base));
  BlockHeader* header = static_cast<BlockHeader*>(base);
  header->fields.bytes = static_cast<std::uint32_t>(bytes);
  header->fields.holding = DeliveringHolding();
  if (header->fields.holding != nullptr) {
    header->fields.holding->AddBlock(bytes);
  }
  return header + 1;
}

void FreeBlock(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  Holding* const holding = header->fields.holding;
  const std::uint32_t bytes = header->fields.bytes;
  g_bytes_in_use.fetch_sub(SizeOf(header));
  std::free(header);
  // After the memory is back, so that a connection woken by this finds it
  // counted as free.
  if (holding != nullptr) holding->RemoveBlock(bytes);
}

long long BlockBytesInUse() { return g_bytes_in_use.load(); }

}  // namespace link
}  // namespace tcpmsg
