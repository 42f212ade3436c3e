// The reference: what a plain raw-socket reader costs for the same work.
//
// One epoll thread reads every station's socket with a 64 KiB buffer, copies
// each block it reads into a buffer of its own, numbers it and queues it for
// its station under one lock. The host thread reads the stations in turn as
// it reads the driver: per station it takes the oldest block under the lock,
// formats "%04X|%s" into an 88-byte value, and frees the block, until the
// queue is empty. Runs in a worker process (bench/e2e/worker.h).

#ifndef TCPMSG_BENCH_E2E_REFERENCE_SIDE_H_
#define TCPMSG_BENCH_E2E_REFERENCE_SIDE_H_

#include "bench/e2e/run_result.h"
#include "bench/e2e/stations_child.h"
#include "bench/e2e/stream.h"

namespace tcpmsg_bench {

// Connects a socket to every station, measures the transfer, then closes
// the stations and its sockets.
RunResult RunReferenceSide(const StreamLayout& layout, StationsChild& stations);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_REFERENCE_SIDE_H_
