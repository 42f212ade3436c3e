// The host's part of a run, the same for both sides: wait until the
// stations have accepted every connection, say "go", then read every
// station in turn (a read start, then read finishes until its queue is
// empty), round after round, until every message sent has been read.
//
// A Side offers, all on the host's thread:
//   bool Start(int station)       a read start; false: station not connected
//   const char* Finish()          a read finish on the station of the latest
//                                 start: the presentation it delivered, or
//                                 null when nothing was queued
//   uint64_t arrived_bytes()      bytes handed to the host side so far, read
//                                 with acquire order: once it shows a count,
//                                 the blocks that make it up are queued and
//                                 counted in arrived_blocks()
//   uint64_t arrived_blocks()

#ifndef TCPMSG_BENCH_E2E_HOST_ROUNDS_H_
#define TCPMSG_BENCH_E2E_HOST_ROUNDS_H_

#include <chrono>
#include <string>
#include <thread>

#include "bench/e2e/run_result.h"
#include "bench/e2e/stations_child.h"
#include "bench/e2e/stopwatch.h"
#include "bench/e2e/stream.h"

namespace tcpmsg_bench {

// Bounds of the waits of a run: none of them is a measurement.
constexpr int kAcceptTimeoutMs = 60000;
constexpr int kCloseTimeoutMs = 30000;
constexpr double kStallSeconds = 20;

template <typename Side>
void MeasureTransfer(Side& side, const StreamLayout& layout,
                     StationsChild& stations, size_t presentation_max,
                     RunResult* result) {
  std::string error;
  if (!stations.Await("accepted", kAcceptTimeoutMs, &error)) {
    return result->Fail(error);
  }
  StreamCheck check(layout, presentation_max);
  const uint64_t total = layout.delivered_bytes();
  const int count = layout.stations();
  uint64_t reads = 0;
  uint64_t seen_arrived = 0;
  auto last_progress = Stopwatch::Clock::now();
  Stopwatch watch;
  watch.Start();
  if (!stations.Tell("go", &error)) return result->Fail(error);
  for (bool done = false; !done;) {
    const uint64_t arrived_before = side.arrived_bytes();
    const uint64_t reads_before = reads;
    for (int i = 0; i < count && !done; ++i) {
      if (!side.Start(i)) {
        result->Fail("station " + std::to_string(i) +
                     " was not connected during the run");
        done = true;
        break;
      }
      while (const char* value = side.Finish()) {
        check.Read(i, value);
        ++reads;
      }
      done = side.arrived_bytes() == total && reads == side.arrived_blocks();
    }
    if (done || reads != reads_before) continue;
    // A whole round found nothing.
    if (arrived_before == total) {
      result->Fail("every byte arrived, but the host read " +
                   std::to_string(reads) + " messages of " +
                   std::to_string(side.arrived_blocks()) + " blocks");
      break;
    }
    const auto now = Stopwatch::Clock::now();
    if (arrived_before != seen_arrived) {
      seen_arrived = arrived_before;
      last_progress = now;
    } else if (std::chrono::duration<double>(now - last_progress).count() >
               kStallSeconds) {
      result->Fail("stalled: " + std::to_string(arrived_before) + " of " +
                   std::to_string(total) + " bytes arrived");
      break;
    }
    std::this_thread::yield();
  }
  watch.Stop();

  check.Finish();
  result->seconds = watch.seconds();
  result->cpu_seconds = watch.cpu_seconds();
  result->messages = layout.total_messages();
  result->reads = reads;
  result->bytes = side.arrived_bytes();
  result->blocks = side.arrived_blocks();
  result->unplaced = check.unplaced();
  result->exact_ends = check.exact_ends();
  if (!check.ok()) result->Fail(check.first_error());
  if (result->bytes != total) {
    result->Fail(std::to_string(result->bytes) + " bytes arrived of " +
                 std::to_string(total) + " sent (line ends left out)");
  }
  if (result->reads != result->blocks) {
    result->Fail(std::to_string(result->reads) + " messages read of " +
                 std::to_string(result->blocks) + " blocks");
  }
}

// Tells the stations to reset their connections and waits until they have.
inline void CloseStations(StationsChild& stations, RunResult* result) {
  std::string error;
  if (!stations.Tell("close", &error) ||
      !stations.Await("closed", kCloseTimeoutMs, &error)) {
    result->Fail(error);
  }
}

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_HOST_ROUNDS_H_
