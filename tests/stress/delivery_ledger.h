// What the host read from each station, checked against what the station
// wrote, for the lifecycle stress.
//
// Each message a read finish hands over is "%X|<text>" (driver number,
// then the block as received, cut to 80 characters), and a block is one
// read of the connection: a run of whole records "<tag><n>;" of the station
// (RecordStation). What must hold, per station:
//  - the driver's numbers run 1, 2, 3 ... without a gap or a repeat from
//    the load that mapped the driver (a message queued is never lost,
//    never shown twice), also across closes and unloads that left the
//    driver loaded;
//  - a message holds consecutive records of its own station; records read
//    increase strictly across messages (nothing read twice, nothing out of
//    order), also across connections, closes and loads;
//  - at a drain, every record the driver's side surely received and that
//    no close or unload may have lost (record_station.h) has been read,
//    unless it lies in the shadow of a message cut at 80 characters: the
//    records after the cut, up to the next message read, are not seen.
//
// Single-threaded (the host thread of the stress).

#ifndef TCPMSG_TESTS_STRESS_DELIVERY_LEDGER_H_
#define TCPMSG_TESTS_STRESS_DELIVERY_LEDGER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/stress/record_station.h"

namespace tcpmsg {
namespace test {

class DeliveryLedger {
 public:
  // tags: each station's record letter, by station index.
  explicit DeliveryLedger(std::vector<char> tags);

  // A message read from station; "" with the reason on a fault.
  std::string Read(size_t station, const std::string& presentation);

  // The driver was unmapped: its numbering starts again at 1.
  void DriverGone();

  // Records the station's connections say must have been read and are not,
  // up to 8 named; "" when none. peer_ends_allowed: the driver may end a
  // connection by itself (its watchdog is on), and what such a connection
  // carried may be lost.
  std::string Missing(size_t station,
                      const std::vector<RecordStation::Connection>& connections,
                      uint64_t written, bool peer_ends_allowed) const;

  // Messages read since the start, from all stations.
  uint64_t messages() const { return messages_; }

 private:
  struct Station {
    char tag;
    uint32_t next_number = 1;
    uint64_t last_record = 0;        // highest record read; 0: none
    std::vector<uint64_t> read;      // records read, increasing
    // Records strictly between first and second may be hidden by a cut.
    std::vector<std::pair<uint64_t, uint64_t>> shadows;
    bool shadow_open = false;        // the last shadow has no end yet
  };

  bool Seen(const Station& s, uint64_t record) const;

  std::vector<Station> stations_;
  uint64_t messages_ = 0;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_STRESS_DELIVERY_LEDGER_H_
