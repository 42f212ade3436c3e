// Where a loopback benchmark finds its parts, and the machine's load it
// reports beside its figures.

#ifndef TCPMSG_BENCH_E2E_BENCH_ENV_H_
#define TCPMSG_BENCH_E2E_BENCH_ENV_H_

#include <string>

namespace tcpmsg_bench {

// A program built beside the running benchmark (its stations' program).
std::string SiblingProgram(const char* name);

// given when not empty; otherwise the first readable place tcpmsg-host
// looks in (tools/host/driver_library.h), or the last of them.
std::string FindDriver(const std::string& given);

// The 1-minute load average, "?" when unknown: the machine's other work
// that a run competed with.
std::string LoadAverage();

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_BENCH_ENV_H_
