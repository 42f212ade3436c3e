// Copying VexnetStats records out to a caller that may have been built with
// an older, shorter record (vexlink.h): only whole fields that fit its
// record size are written, and the record's first field says how many
// bytes that was.

#ifndef TCPMSG_LINK_STATS_RECORD_H_
#define TCPMSG_LINK_STATS_RECORD_H_

#include <cstddef>
#include <string_view>

#include "link/vexlink.h"

namespace tcpmsg {
namespace link {

// The smallest record a caller may pass: size and port.
constexpr int kSmallestStatsRecord = 8;

// Bytes of whole fields of a VexnetStats that fit in record_size bytes
// (record_size >= kSmallestStatsRecord); sizeof(VexnetStats) at most.
int StatsBytesThatFit(int record_size);

// Writes the fields of record that fit in record_size bytes to out, with
// their byte count in out's first field. Bytes of out past them are left
// as they were.
void StoreStatsRecord(const VexnetStats& record, void* out, int record_size);

// Copies text into field (capacity bytes, capacity > 0), cut to
// capacity - 1 bytes, zero-terminated.
void SetStatsText(char* field, std::size_t capacity, std::string_view text);

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_STATS_RECORD_H_
