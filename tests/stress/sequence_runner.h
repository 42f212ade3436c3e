// Runs one lifecycle sequence in this process against the shipped driver
// and three record stations on loopback, and checks it as it goes:
//  - no thread of ours is left, and neither the driver nor the link
//    library stays mapped, once an unload follows a close (or no open):
//    the driver and the link library are gone and the process has the
//    threads it had before the first load, both after a bounded wait for
//    threads that end by themselves (a trace writer finishing its lines);
//  - an unload without a close leaves the driver loaded and working: what
//    it holds is still read, in order, after the next load;
//  - what the host reads (delivery_ledger.h), at every read, and at every
//    drain whatever the stations must have delivered;
//  - the statuses of read starts and write cycles, the version text, the
//    close's result, and every trace line a sink or tap receives.
// A crash or a sanitizer report ends the process: the caller runs each
// sequence in a child of its own.

#ifndef TCPMSG_TESTS_STRESS_SEQUENCE_RUNNER_H_
#define TCPMSG_TESTS_STRESS_SEQUENCE_RUNNER_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/stress/delivery_ledger.h"
#include "tests/stress/record_station.h"
#include "tests/stress/stress_host.h"
#include "tests/stress/stress_program.h"

namespace tcpmsg {
namespace test {

class SequenceRunner {
 public:
  // scratch: a directory of this run's own for the trace and metrics files.
  SequenceRunner(const char* driver_path, const char* link_path,
                 std::string scratch);
  ~SequenceRunner();

  // "" when every check held, else what failed and at which step. verbose:
  // each step on standard error as it runs.
  std::string Run(const Program& program, bool verbose);

  // What the run did, for the figures of the whole stress.
  struct Figures {
    uint64_t messages = 0;  // read by the host
    uint64_t drains = 0;    // completed, every due record read
    uint64_t settles = 0;   // last unloads checked for threads and modules
  };
  Figures figures() const;

 private:
  std::string Do(const Step& step);
  std::string Load(const Step& step);
  std::string Unload();
  std::string Open(const Step& step);
  std::string Close();
  std::string Read(int cycles);
  std::string Write(const Step& step);
  std::string Validate(int seed);
  std::string Drain();
  std::string Settle();
  void SetEnvironment(const Step& step);

  const char* const driver_path_;
  const char* const link_path_;
  const std::string scratch_;
  std::vector<std::unique_ptr<RecordStation>> stations_;
  DeliveryLedger ledger_;
  StressHost host_;
  int baseline_threads_ = -1;
  bool driver_open_ = false;       // opened and not closed: it holds itself
  bool peer_ends_allowed_ = false; // a watchdog was on
  int next_station_ = 0;           // round robin of the reads
  int writes_ = 0;
  uint64_t drains_ = 0;
  uint64_t settles_ = 0;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_STRESS_SEQUENCE_RUNNER_H_
