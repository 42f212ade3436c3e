/*
 * Copies a statistics record into a caller's buffer that may be shorter than the current struct.
 * The layout is fixed at compile time, and a table of field ends tells StatsBytesThatFit where a
 * copy may stop without cutting a field. StoreStatsRecord copies that many bytes and then writes
 * the count over the size field. SetStatsText fills a fixed-size text field.
 */
#include "link/stats_record.h"

#include <algorithm>
#include <cstring>

// The record reads the same from a 32-bit and a 64-bit build (vexlink.h).
static_assert(sizeof(VexnetStats) == 416, "VexnetStats size");
// Callers built earlier read the fields at these offsets, so moving one must fail the build here.
// A new field can only go after the last.
static_assert(offsetof(VexnetStats, size) == 0, "size");
static_assert(offsetof(VexnetStats, port) == 4, "port");
static_assert(offsetof(VexnetStats, handle) == 8, "handle");
static_assert(offsetof(VexnetStats, framing) == 16, "framing");
static_assert(offsetof(VexnetStats, state) == 20, "state");
static_assert(offsetof(VexnetStats, state_ms) == 24, "state_ms");
static_assert(offsetof(VexnetStats, next_try_ms) == 32, "next_try_ms");
static_assert(offsetof(VexnetStats, last_block_ms) == 40, "last_block_ms");
static_assert(offsetof(VexnetStats, connects) == 48, "connects");
static_assert(offsetof(VexnetStats, blocks) == 56, "blocks");
static_assert(offsetof(VexnetStats, bytes) == 64, "bytes");
static_assert(offsetof(VexnetStats, held_texts) == 72, "held_texts");
static_assert(offsetof(VexnetStats, held_bytes) == 80, "held_bytes");
static_assert(offsetof(VexnetStats, held_cost) == 88, "held_cost");
static_assert(offsetof(VexnetStats, reason) == 96, "reason");
static_assert(offsetof(VexnetStats, host) == 160, "host");

namespace tcpmsg {
namespace link {
namespace {

// Where each field of a VexnetStats ends, in order.
constexpr int kFieldEnds[] = {
    offsetof(VexnetStats, port) + 4,
    offsetof(VexnetStats, handle) + 8,
    offsetof(VexnetStats, framing) + 4,
    offsetof(VexnetStats, state) + 4,
    offsetof(VexnetStats, state_ms) + 8,
    offsetof(VexnetStats, next_try_ms) + 8,
    offsetof(VexnetStats, last_block_ms) + 8,
    offsetof(VexnetStats, connects) + 8,
    offsetof(VexnetStats, blocks) + 8,
    offsetof(VexnetStats, bytes) + 8,
    offsetof(VexnetStats, held_texts) + 8,
    offsetof(VexnetStats, held_bytes) + 8,
    offsetof(VexnetStats, held_cost) + 8,
    offsetof(VexnetStats, reason) + sizeof(VexnetStats::reason),
    offsetof(VexnetStats, host) + sizeof(VexnetStats::host),
};
// A field appended to the struct without an entry in the table makes the last end fall short of
// the struct's size and stops the build.
static_assert(kFieldEnds[sizeof kFieldEnds / sizeof kFieldEnds[0] - 1] ==
                  sizeof(VexnetStats),
              "every field of VexnetStats is listed, the last one last");

}  // namespace

// For a record_size of 100 the ends run 8, 16, 20 and so on up to 96; reason would end beyond 100,
// so the result is 96. Sizes above 416 give 416.
int StatsBytesThatFit(int record_size) {
  // The result is never below 8, even for a smaller record_size, so a caller must have ruled such
  // sizes out before anything is copied.
  int fit = kSmallestStatsRecord;
  for (const int end : kFieldEnds) {
    // Stopping at the first end that is too large relies on the table being in ascending order.
    if (end > record_size) break;
    fit = end;
  }
  return fit;
}

void StoreStatsRecord(const VexnetStats& record, void* out, int record_size) {
  const int fit = StatsBytesThatFit(record_size);
  // This copy also brings the record's own size value, so the count has to be written after it.
  // memcpy asks no alignment of out.
  std::memcpy(out, &record, static_cast<std::size_t>(fit));
  std::memcpy(out, &fit, sizeof fit);  // the size field, at offset 0
}

void SetStatsText(char* field, std::size_t capacity, std::string_view text) {
  // A capacity of 0 would wrap around to a huge length, hence the precondition. With a capacity of
  // 64, a text of 70 bytes keeps its first 63. The cut counts bytes, so it can split a multi-byte
  // character.
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace link
}  // namespace tcpmsg
