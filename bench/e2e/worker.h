// Runs one side of one run in a process of its own, forked from the
// benchmark, so that every run starts from a freshly loaded driver (station
// records live as long as the driver is loaded) and its CPU time is its own.
//
// The benchmark process must have no threads of its own when it forks.

#ifndef TCPMSG_BENCH_E2E_WORKER_H_
#define TCPMSG_BENCH_E2E_WORKER_H_

#include <functional>

#include "bench/e2e/run_result.h"

namespace tcpmsg_bench {

// Runs body in a forked child and returns its result; a child that dies,
// or gives no result within timeout_s, yields a failed result that says so.
RunResult RunInWorker(const std::function<RunResult()>& body, int timeout_s);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_WORKER_H_
