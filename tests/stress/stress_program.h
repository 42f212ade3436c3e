// The lifecycle stress's sequences: what a host and its stations do, one
// step at a time, as text (one step per line) and as drawn from a seed.
//
// A step that does not apply where it comes (a read while the driver is
// not loaded) is skipped, so that any sequence, and so whatever a shrink
// keeps of one, runs.

#ifndef TCPMSG_TESTS_STRESS_STRESS_PROGRAM_H_
#define TCPMSG_TESTS_STRESS_STRESS_PROGRAM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tcpmsg {
namespace test {

// Stations every sequence has.
constexpr int kStressStations = 3;

enum class Trace {
  kOff,        // VEXLINK_TRACE unset
  kFile,       // VEXLINK_TRACE names a file
  kSmallFile,  // the same with VEXLINK_TRACE_MAX_BYTES=4096: rotations
  kSink,       // VEXNETSetTraceSink to a function of the stress
  kTap,        // a file, and VEXNETSetTraceTap to a function of the stress
};

struct Step {
  enum Kind {
    kLoad,         // trace, flag: VEXLINK_METRICS set
    kUnload,
    kValidate,     // count: seed of the odd texts
    kOpen,         // count: watchdog seconds
    kClose,
    kRead,         // count: read cycles, round robin from station
    kWrite,        // station; flag: TX header (else RX)
    kIdle,
    kUnsolicited,  // the four traced entry points without a job
    kSend,         // station, count; flag: paced
    kPause,        // station
    kReset,        // station
    kEnd,          // station
    kVanish,       // station
    kReturn,       // station
    kDrain,        // every station paused, every due record read
    kSink,         // flag: set (else removed)
    kTap,          // flag: set (else removed)
  };
  Kind kind;
  int station = 0;
  int count = 0;
  bool flag = false;
  Trace trace = Trace::kOff;
};

using Program = std::vector<Step>;

std::string Format(const Step& step);
std::string Format(const Program& program);
// One step per line, as Format writes them; false on a line it cannot read.
bool Parse(const std::string& text, Program* program, std::string* error);

// A sequence drawn from seed: 20 to 80 steps, mostly in an order a host
// would use, now and then one it would not.
Program Generate(uint64_t seed);

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_STRESS_STRESS_PROGRAM_H_
