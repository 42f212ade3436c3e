// What a block the driver holds costs beyond its bytes.
//
// Backpressure counts each block at its bytes (as asked of VEXNETAlloc) plus
// kBlockOverhead: what holding one message costs besides its text. For every
// block the driver keeps its record of the message (CMsg, allocated with
// new), and this library puts a 16-byte header in front of the text; the C
// library adds its own header to both allocations and rounds each up to its
// alignment. The overhead is the most that comes to for any length of
// text, so the count never falls below what the memory really is: a
// 1-byte message costs about 64 bytes where its text is 2.
//
// Measured on glibc 2.36 (Debian 12) with mallinfo2(): the growth of
// uordblks over 20,000 allocations of a record and a text of each length
// from 1 to 301 bytes, minus the length:
//   64-bit: a record of 24 bytes takes a 32-byte chunk; the text takes
//           16 + length + 8, rounded up to 16: 55 to 71 bytes above the
//           length. Counted: 72.
//   32-bit: a record of 16 bytes takes a 32-byte chunk (16-byte alignment,
//           4-byte chunk header); the text 16 + length + 4, rounded up to
//           16: 51 to 67 bytes above the length. Counted: 68.
// tests/link/block_cost_test.cc checks these against the C library on every
// Linux build that is not sanitized.
//
// The Windows C runtime allocates from the process heap, whose blocks carry
// a header of their own (8 bytes on 32-bit Windows, 16 on 64-bit, with the
// same rounding); the Windows builds add it, once for each of the two
// allocations, to the value of their width: 84 and 104. Reckoned from the
// heap's layout (x64: a 48-byte block for the record, the text's block at
// most 47 bytes above its length), not measured: the tests run under Wine,
// whose heap is not Windows'.

#ifndef TCPMSG_LINK_BLOCK_COST_H_
#define TCPMSG_LINK_BLOCK_COST_H_

#include <cstdint>

namespace tcpmsg {
namespace link {

#if defined(_WIN32)
constexpr std::uint64_t kHeapBlockHeader = sizeof(void*) == 8 ? 16 : 8;
#else
constexpr std::uint64_t kHeapBlockHeader = 0;
#endif

// Bytes counted for each held block on top of its own.
constexpr std::uint64_t kBlockOverhead =
    (sizeof(void*) == 8 ? 72 : 68) + 2 * kHeapBlockHeader;

// A held block of bytes, as the limits count it.
constexpr std::uint64_t BlockCost(std::uint64_t bytes) {
  return bytes + kBlockOverhead;
}

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_BLOCK_COST_H_
