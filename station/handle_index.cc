/*
 * Keeps records in one singly linked chain per bucket, sorted by position. Insert and Erase pick
 * the chain from the record's current connection, so that field must stay unchanged while the
 * record is linked; SetConnection therefore erases, assigns, then inserts. Both also adjust
 * shared_, and while it is 0 FirstHolding and Next skip the chain walk.
 */
#include "station/handle_index.h"

#include <cstdint>
#include <new>

namespace tcpmsg {
namespace {

// Fibonacci hashing: the link library's handles may be small consecutive
// numbers or aligned pointers; multiplying spreads either over the top bits.
size_t BucketOf(void* handle, size_t buckets) {
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  const uint64_t mixed = key * UINT64_C(0x9E3779B97F4A7C15);
  // The mask works as a modulo because the bucket count is a power of two: with 64 buckets it
  // keeps bits 32 to 37 of the product.
  return static_cast<size_t>(mixed >> 32) & (buckets - 1);
}

}  // namespace

bool HandleIndex::Reserve(size_t records) {
  if (records <= buckets_.size()) return true;
  // Doubling keeps the size a power of two: 65 records with 64 buckets give 128.
  size_t size = buckets_.empty() ? 64 : buckets_.size();
  while (size < records) size *= 2;
  std::vector<CStationData*> fresh;
  try {
    fresh.assign(size, nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Moving every entry to its new chain, oldest first, keeps each chain in
  // registry order.
  std::vector<CStationData*> old;
  old.swap(buckets_);
  // The new table must be in place before relinking, since Chain reads buckets_.
  buckets_.swap(fresh);
  for (CStationData* head : old) {
    while (head != nullptr) {
      // Saved first because Link overwrites next_by_handle.
      CStationData* next = head->next_by_handle;
      Link(Chain(head->connection), head);
      head = next;
    }
  }
  return true;
}

CStationData* HandleIndex::First(void* handle) const {
  if (handle == nullptr || buckets_.empty()) return nullptr;
  for (CStationData* s = *Chain(handle); s != nullptr; s = s->next_by_handle) {
    if (s->connection == handle) return s;
  }
  return nullptr;
}

CStationData* HandleIndex::FirstHolding(CStationData* holder) const {
  return shared_ == 0 ? holder : First(holder->connection);
}

CStationData* HandleIndex::Next(const CStationData* holder) const {
  if (shared_ == 0) return nullptr;
  for (CStationData* s = holder->next_by_handle; s != nullptr;
       s = s->next_by_handle) {
    // Different handles can fall into one bucket, so the chain may hold unrelated records.
    if (s->connection == holder->connection) return s;
  }
  return nullptr;
}

void HandleIndex::Insert(CStationData* station) {
  // Counted before linking, or First would find station itself.
  if (First(station->connection) != nullptr) ++shared_;
  Link(Chain(station->connection), station);
}

void HandleIndex::Erase(CStationData* station) {
  for (CStationData** at = Chain(station->connection); *at != nullptr;
       at = &(*at)->next_by_handle) {
    if (*at == station) {
      *at = station->next_by_handle;
      station->next_by_handle = nullptr;
      // Checked after unlinking, so only other holders count: of three holders (shared_ 2),
      // erasing one leaves shared_ 1.
      if (First(station->connection) != nullptr) --shared_;
      return;
    }
  }
}

void HandleIndex::Clear() {
  for (CStationData*& head : buckets_) {
    while (head != nullptr) {
      CStationData* next = head->next_by_handle;
      head->next_by_handle = nullptr;
      head = next;
    }
  }
  shared_ = 0;
}

CStationData** HandleIndex::Chain(void* handle) {
  return &buckets_[BucketOf(handle, buckets_.size())];
}

CStationData* const* HandleIndex::Chain(void* handle) const {
  return &buckets_[BucketOf(handle, buckets_.size())];
}

void HandleIndex::Link(CStationData** chain, CStationData* station) {
  CStationData** at = chain;
  while (*at != nullptr && (*at)->position < station->position) {
    at = &(*at)->next_by_handle;
  }
  station->next_by_handle = *at;
  *at = station;
}

}  // namespace tcpmsg
