// The driver's side of a run: the shipped driver loaded by path as a host
// loads it (dlopen, then the UDrv entry points by name), opened with a
// zeroed configuration, reading the stations through UDrvReadGroupStart and
// UDrvReadGroupFinish. Runs in a worker process (bench/e2e/worker.h).

#ifndef TCPMSG_BENCH_E2E_DRIVER_SIDE_H_
#define TCPMSG_BENCH_E2E_DRIVER_SIDE_H_

#include <string>

#include "bench/e2e/run_result.h"
#include "bench/e2e/stations_child.h"
#include "bench/e2e/stream.h"

namespace tcpmsg_bench {

// Connects every station (passes of read starts until all are connected),
// measures the transfer, then idle polls on the drained, connected
// stations, then closes the stations and the driver.
RunResult RunDriverSide(const std::string& driver_path,
                        const StreamLayout& layout, StationsChild& stations);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_DRIVER_SIDE_H_
