// Blocks that the driver fills with message texts and gives back later.
//
// A block allocated on a thread inside a delivery (DeliveryScope, see
// backpressure.h) is attributed to the delivering connection's Holding until
// it is given back; others are not attributed. Each block carries a small
// header in front of it naming its Holding, so FreeBlock needs no table and
// may run on any thread at any time: after the connection ended, after
// VEXNETShutdown, after a new VEXNETInit.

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
// least what was asked for, header included). Not exported: for tests that
// link these sources and check that every block comes back.
long long BlockBytesInUse();

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_ALLOCATOR_H_
