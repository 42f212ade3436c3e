#include "tools/host/link_stats.h"

#include <cstddef>
#include <cstring>

namespace tcpmsg_tools {
namespace {

// A record filled at least up to and including next_try_ms.
constexpr int kNeededBytes = static_cast<int>(
    offsetof(VexnetStats, next_try_ms) + sizeof(VexnetStats::next_try_ms));

}  // namespace

std::string RecordEndpoint(const VexnetStats& record) {
  const size_t host_bytes = strnlen(record.host, sizeof record.host);
  return std::string(record.host, host_bytes) + ":" +
         std::to_string(record.port);
}

int64_t LinkStats::NextTryMs(const std::string& endpoint) {
  if (get_stats_ == nullptr) return -1;
  // The count may grow between the two calls; a few spare records, and a
  // record left out for want of room only costs this one answer.
  const int count = get_stats_(nullptr, sizeof(VexnetStats), 0);
  if (count <= 0) return -1;
  records_.resize(static_cast<size_t>(count) + 8);
  std::memset(records_.data(), 0, records_.size() * sizeof(VexnetStats));
  const int capacity = static_cast<int>(records_.size());
  const int filled =
      get_stats_(records_.data(), sizeof(VexnetStats), capacity);
  for (int i = 0; i < filled && i < capacity; ++i) {
    const VexnetStats& record = records_[static_cast<size_t>(i)];
    if (record.size < kNeededBytes || RecordEndpoint(record) != endpoint) {
      continue;
    }
    return record.next_try_ms >= 0 ? record.next_try_ms : -1;
  }
  return -1;
}

}  // namespace tcpmsg_tools
