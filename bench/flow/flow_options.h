// The command lines of the flow benchmarks.

#ifndef TCPMSG_BENCH_FLOW_FLOW_OPTIONS_H_
#define TCPMSG_BENCH_FLOW_FLOW_OPTIONS_H_

#include <string>
#include <vector>

namespace tcpmsg_bench {

struct FlowOptions {
  int seconds = 60;         // of sending, per run
  int runs = 1;             // of each kind
  std::string driver_path;  // empty: found as tcpmsg-host finds it
  // Only where crowd is not set (--send-bytes, --stations, --total-mib).
  int send_bytes = 1;  // the flooder's bytes per send
  // VEXLINK_MAX_TOTAL_BYTES for the host, in MiB; 0: as the environment
  // says (unset: the library's default).
  int total_mib = 0;
  // Only where crowd is set (--stations, --poll-ms).
  bool crowd = false;
  int stations = 1;  // the flooder included; without crowd, all flood
  int poll_ms = 5;   // a pass over the stations at most this often
};

// Reads --seconds, --runs, --driver, --stations and, for a crowd,
// --poll-ms, otherwise --send-bytes and --total-mib, into *options, which
// holds the defaults. False with a one-line
// reason for a command line it cannot use.
bool ParseFlowOptions(const std::vector<std::string>& args,
                      FlowOptions* options, std::string* error);

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_FLOW_OPTIONS_H_
