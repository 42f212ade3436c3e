// One run of the flood benchmark in its worker process: one station, or
// every station, floods 1-byte sends while the host reads 10 messages a
// second (from the stations in turn), then the host reads flat out until it
// has caught up.

#ifndef TCPMSG_BENCH_FLOW_FLOOD_RUN_H_
#define TCPMSG_BENCH_FLOW_FLOOD_RUN_H_

#include <cstdint>
#include <string>

#include "bench/e2e/run_result.h"
#include "bench/e2e/stations_child.h"

namespace tcpmsg_bench {

// Plain data: crosses from the worker through a pipe.
struct FloodResult : RunStatus {
  double flood_seconds = 0;     // from "go" to the station's "sent"
  double catch_up_seconds = 0;  // from then until the last byte was read
  int stations = 1;             // flooding
  uint64_t bytes_sent = 0;      // by the stations, one send per byte
  uint64_t slow_reads = 0;      // reads at 10 a second that found a message
  uint64_t reads = 0;           // every read that found a message
  uint64_t blocks = 0;          // handed to the driver by the link library
  uint64_t largest_block = 0;   // bytes
  uint64_t checked_bytes = 0;   // every text's bytes, checked in order
  // Blocks and bytes the driver held (handed to it, not yet read), at their
  // highest as seen at the slow reads.
  uint64_t peak_held_blocks = 0;
  uint64_t peak_held_bytes = 0;
  // The same as the link library's limits count it: the texts' bytes (one
  // more than the block's, for the terminating zero) plus the per-block
  // overhead, at its highest.
  uint64_t peak_held_counted = 0;
  // Resident memory of the host's process, KiB: once the driver was open
  // and connected; the peak until the station stopped; the peak over the
  // whole run, catching up included.
  uint64_t start_rss_kib = 0;
  uint64_t flood_peak_rss_kib = 0;
  uint64_t peak_rss_kib = 0;
  // The last third of the flood: the resident set when it began, and its
  // largest sample during it (every 100 ms).
  uint64_t third_start_rss_kib = 0;
  uint64_t third_peak_rss_kib = 0;
  bool peak_reset = false;  // the peak was started over in the worker
};

// Runs in the worker: the driver at driver_path against the stations'
// flooding stations (one, or station_count all flooding), started and
// accepting, for seconds.
FloodResult RunFlood(const std::string& driver_path, StationsChild& stations,
                     int station_count, double seconds);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_FLOOD_RUN_H_
