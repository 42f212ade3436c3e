// The registry's index of records by connection handle.
//
// A hash table whose chains run through the records themselves
// (CStationData::next_by_handle), each chain kept in registry order. So the
// first record a lookup meets for a handle is the first registered one that
// holds it, as a scan of the registry from position 0 would find, and the
// other holders of that handle follow it in the same chain. Adding, moving
// and dropping a handle never allocate and never fail; only Reserve does,
// when the registry grows.

#ifndef TCPMSG_STATION_HANDLE_INDEX_H_
#define TCPMSG_STATION_HANDLE_INDEX_H_

#include <cstddef>
#include <vector>

#include "station/station_data.h"

namespace tcpmsg {

// Not thread-safe: RegistryMutex() guards it with the records it indexes.
class HandleIndex {
 public:
  // Makes room for records records (at most one chain entry each). Returns
  // false, with the index unchanged, when memory is short.
  bool Reserve(size_t records);

  // The first registered record holding handle; null for none or a null
  // handle.
  CStationData* First(void* handle) const;

  // The first registered record holding holder's handle (holder is
  // indexed). Holder itself when no record shares its handle, without a
  // lookup: the common case, and the one a poll of thousands of stations
  // pays for on every call.
  CStationData* FirstHolding(CStationData* holder) const;

  // The next record after holder, in registry order, holding the same
  // handle; null after the last.
  CStationData* Next(const CStationData* holder) const;

  // Indexes station under station->connection (not null). The station must
  // not be indexed already, and Reserve must have made room for it.
  void Insert(CStationData* station);

  // Removes station, indexed under station->connection.
  void Erase(CStationData* station);

  // Forgets every record (the records themselves are left as they are).
  void Clear();

 private:
  CStationData** Chain(void* handle);
  CStationData* const* Chain(void* handle) const;
  // Links station into its chain in registry order.
  static void Link(CStationData** chain, CStationData* station);

  std::vector<CStationData*> buckets_;  // size 0 or a power of two
  // Records indexed under a handle that an earlier record already holds:
  // the sum over handles of their holders less one. Zero when no two names
  // share a connection, which lets FirstHolding and Next answer at once.
  size_t shared_ = 0;
};

}  // namespace tcpmsg

#endif  // TCPMSG_STATION_HANDLE_INDEX_H_
