// One run of the crowd benchmark in its worker process: many timed stations
// and one flooding (or idle) station, the host polling them all in turn.

#ifndef TCPMSG_BENCH_FLOW_CROWD_RUN_H_
#define TCPMSG_BENCH_FLOW_CROWD_RUN_H_

#include <cstdint>
#include <string>

#include "bench/e2e/run_result.h"
#include "bench/e2e/stations_child.h"

namespace tcpmsg_bench {

struct CrowdSettings {
  double seconds = 20;  // of sending
  int poll_ms = 5;      // a pass over the stations starts at most this often
};

// Once the flooder has been paused (within seconds of "go", its 1-byte
// blocks reaching the link library's block limit), the timed stations
// should flow as with it idle: their latency is also taken apart for the
// messages sent from this long after "go" on.
constexpr double kSettleSeconds = 10;

// Of timed messages, from the send to the read finish that handed them to
// the host, microseconds; count 0: none.
struct Latency {
  uint64_t count = 0;
  double median_us = 0;
  double p99_us = 0;
  double max_us = 0;
};

// Plain data: crosses from the worker through a pipe.
struct CrowdResult : RunStatus {
  double connect_seconds = 0;
  uint64_t passes = 0;      // over every station, while sending
  uint64_t timed_sent = 0;  // messages of the timed stations
  uint64_t timed_read = 0;
  uint64_t flood_bytes = 0;  // sent by station 0 (0 when idle)
  uint64_t flood_reads = 0;  // reads of station 0 while sending
  Latency latency;           // every timed message
  Latency settled_latency;   // those sent kSettleSeconds after "go" or later
  // The bytes the driver held (handed to it, not yet read), at their
  // highest as seen after each pass; the worker's peak resident set, KiB.
  uint64_t peak_held_bytes = 0;
  uint64_t peak_rss_kib = 0;
};

// Runs in the worker: the driver at driver_path against the stations,
// started and accepting; station 0 floods or is idle, the others are timed.
CrowdResult RunCrowd(const std::string& driver_path, StationsChild& stations,
                     const CrowdSettings& settings);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_CROWD_RUN_H_
