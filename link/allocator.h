// Blocks that the driver fills with message texts and gives back later.

#ifndef TCPMSG_LINK_ALLOCATOR_H_
#define TCPMSG_LINK_ALLOCATOR_H_

namespace tcpmsg {
namespace link {

// count * size zeroed bytes, or null when either is <= 0, when the product
// exceeds INT_MAX, or when memory is short.
void* AllocateBlock(int count, int size);

// Gives back a block from AllocateBlock; null is ignored.
void FreeBlock(void* block);

// Bytes held by blocks not yet given back, as the C library sizes them (at
// least what was asked for). Not exported: for tests that link these
// sources and check that every block comes back.
long long BlockBytesInUse();

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_ALLOCATOR_H_
