// The trace through the library's exports: VEXNETTraceWanted, the tap, the
// size limit from the environment, callers that never wait on the file, and
// a shutdown that waits for a writer blocked inside a write only so long.

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/module_pin.h"
#include "link/trace_sink.h"
#include "link/vexlink.h"
#include "tests/link/figure.h"
#include "tests/link/standin_trace_file.h"
#include "tests/link/trace_test_util.h"

#if defined(__linux__)
#include "tests/support/thread_count.h"
#endif

namespace tcpmsg {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// "At once": far below any wait on a file, generous for sanitizers.
constexpr auto kAtOnce = std::chrono::milliseconds(900);

void VEXLINK_CALL IgnoreLine(const char*, void*) {}

// Keeps every line in the std::vector<std::string> it is given.
void VEXLINK_CALL KeepLine(const char* line, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

// Sets the variables for one test; the default sink reads them afresh. The
// untouched default is restored afterwards.
class TraceExportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    VEXNETSetTraceTap(nullptr, nullptr);
    SetEnvironment("VEXLINK_TRACE_MAX_BYTES", nullptr);
    link::SetDefaultTraceFileOpener(nullptr);
    UseTraceVariable(nullptr);
  }

  static void UseTraceVariable(const char* value) {
    SetEnvironment("VEXLINK_TRACE", value);
    VEXNETSetTraceSink(nullptr, nullptr);
  }

  TracePath file_;
};

// --- VEXNETTraceWanted ------------------------------------------------------

struct WantedCase {
  const char* name;
  enum class Variable { kUnset, kEmpty, kDash, kFile, kUnopenable } variable;
  bool sink;
  int wanted;
};

void PrintTo(const WantedCase& c, std::ostream* os) { *os << c.name; }

class TraceWantedTest : public TraceExportTest,
                        public ::testing::WithParamInterface<WantedCase> {};

TEST_P(TraceWantedTest, SaysWhetherAnyoneReadsTheLines) {
  const WantedCase& c = GetParam();
  using Variable = WantedCase::Variable;
  const std::string unopenable = file_.path() + ".missing/trace.log";
  switch (c.variable) {
    case Variable::kUnset: UseTraceVariable(nullptr); break;
    case Variable::kEmpty: UseTraceVariable(""); break;
    case Variable::kDash: UseTraceVariable("-"); break;
    case Variable::kFile: UseTraceVariable(file_.path().c_str()); break;
    case Variable::kUnopenable: UseTraceVariable(unopenable.c_str()); break;
  }
  if (c.sink) VEXNETSetTraceSink(&IgnoreLine, nullptr);
  EXPECT_EQ(c.wanted, VEXNETTraceWanted());
  EXPECT_EQ(c.wanted, VEXNETTraceWanted());  // the same once answered
}

using Variable = WantedCase::Variable;
const WantedCase kWantedCases[] = {
    {"NoVariable", Variable::kUnset, false, 0},
    {"EmptyVariable", Variable::kEmpty, false, 0},
    {"StandardError", Variable::kDash, false, 1},
    {"File", Variable::kFile, false, 1},
    // Its lines are counted as dropped and the file is tried again.
    {"FileThatCannotBeOpenedNow", Variable::kUnopenable, false, 1},
    {"SinkWithoutVariable", Variable::kUnset, true, 1},
    {"SinkWithFile", Variable::kFile, true, 1},
};

INSTANTIATE_TEST_SUITE_P(
    Outputs, TraceWantedTest, ::testing::ValuesIn(kWantedCases),
    [](const ::testing::TestParamInfo<WantedCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(TraceExportTest, WantedFollowsTheSinkAndTheVariable) {
  UseTraceVariable(nullptr);
  EXPECT_EQ(0, VEXNETTraceWanted());
  VEXNETSetTraceSink(&IgnoreLine, nullptr);
  EXPECT_EQ(1, VEXNETTraceWanted());
  SetEnvironment("VEXLINK_TRACE", file_.path().c_str());
  VEXNETSetTraceSink(nullptr, nullptr);  // the default reads the variable
  EXPECT_EQ(1, VEXNETTraceWanted());
  UseTraceVariable(nullptr);
  EXPECT_EQ(0, VEXNETTraceWanted());
}

// --- VEXNETSetTraceTap ------------------------------------------------------

// The tap sees every line, whichever sink is in force: the default one, which
// still writes its file, or one that is set.
TEST_F(TraceExportTest, TapSeesEveryLineBesidesTheSinkInForce) {
  UseTraceVariable(file_.path().c_str());
  std::vector<std::string> tapped, sunk;
  VEXNETSetTraceTap(&KeepLine, &tapped);
  EXPECT_EQ(1, VEXNETTrace("to the file"));
  VEXNETSetTraceSink(&KeepLine, &sunk);
  EXPECT_EQ(1, VEXNETTrace("to the sink"));
  VEXNETSetTraceTap(nullptr, nullptr);
  EXPECT_EQ(1, VEXNETTrace("to the sink alone"));
  VEXNETSetTraceSink(nullptr, nullptr);  // the writer writes what it has
  VEXNETSetTraceTap(&KeepLine, &tapped);
  EXPECT_EQ(1, VEXNETTrace("to both again"));
  UseTraceVariable(nullptr);

  EXPECT_EQ((std::vector<std::string>{"to the file", "to the sink",
                                      "to both again"}),
            tapped);
  EXPECT_EQ((std::vector<std::string>{"to the sink", "to the sink alone"}),
            sunk);
  EXPECT_EQ("to the file\nto both again\n", ReadFile(file_.path()));
}

TEST_F(TraceExportTest, WantedWhileATapIsSet) {
  UseTraceVariable(nullptr);
  EXPECT_EQ(0, VEXNETTraceWanted());
  std::vector<std::string> tapped;
  VEXNETSetTraceTap(&KeepLine, &tapped);
  EXPECT_EQ(1, VEXNETTraceWanted());
  EXPECT_EQ(1, VEXNETTrace("seen by the tap alone"));
  VEXNETSetTraceTap(nullptr, nullptr);
  EXPECT_EQ(0, VEXNETTraceWanted());
  EXPECT_EQ(1, VEXNETTrace("seen by nobody"));
  EXPECT_EQ(std::vector<std::string>{"seen by the tap alone"}, tapped);
}

// --- A writer blocked inside a write -----------------------------------------

// VEXNETShutdown and a change of sink wait for a writer only so long; one
// still inside a write is abandoned. Until that write returns no writer
// opens the file, and every line is dropped; the first line written then
// says how many.
TEST_F(TraceExportTest, BlockedWriteHoldsNeitherShutdownNorSinkChanges) {
  StandInTraceFiles files;
  link::SetDefaultTraceFileOpener(files.Opener());
  UseTraceVariable("stand-in");
  files.Hold();
  ASSERT_EQ(1, VEXNETTrace("written once released"));
  ASSERT_TRUE(files.WaitForBlockedWrite());
  ASSERT_EQ(1, VEXNETTrace("queued"));

  Stopwatch::time_point start = Stopwatch::now();
  EXPECT_EQ(1, VEXNETShutdown());
  const Stopwatch::duration shutdown = Stopwatch::now() - start;
  Figure("shutdown_blocked_trace_write", shutdown);
  EXPECT_LT(shutdown, kAtOnce);
  EXPECT_EQ(1, VEXNETTrace("while blocked"));

  start = Stopwatch::now();
  VEXNETSetTraceSink(&IgnoreLine, nullptr);
  VEXNETSetTraceSink(nullptr, nullptr);  // the same file again
  EXPECT_LT(Stopwatch::now() - start, kAtOnce);
  EXPECT_EQ(1, VEXNETTrace("still blocked"));
  EXPECT_EQ(1, files.opened());

  files.Release();
  const Stopwatch::time_point give_up = Stopwatch::now() + std::chrono::seconds(20);
  while (link::PinnedThreadsRunning() != 0 && Stopwatch::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(0, link::PinnedThreadsRunning());
  ASSERT_EQ(1, VEXNETTrace("after"));
  EXPECT_EQ(1, VEXNETShutdown());
  EXPECT_EQ(
      "written once released\n"
      "vexlink trace: 3 lines dropped\n"
      "after\n",
      files.written());
  EXPECT_EQ(2, files.opened());
}

// --- VEXLINK_TRACE_MAX_BYTES ------------------------------------------------

struct LimitCase {
  const char* name;
  const char* variable;  // null: unset
  const char* file;      // after the lines "abcd", "efgh", "i"
  const char* backup;    // null: none
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TraceLimitTest : public TraceExportTest,
                       public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TraceLimitTest, ComesFromTheEnvironment) {
  const LimitCase& c = GetParam();
  SetEnvironment("VEXLINK_TRACE_MAX_BYTES", c.variable);
  UseTraceVariable(file_.path().c_str());
  for (const char* line : {"abcd", "efgh", "i"}) EXPECT_EQ(1, VEXNETTrace(line));
  UseTraceVariable(nullptr);  // the writer writes what is queued

  ExpectTraceFiles(file_, c.file, c.backup);
}

const LimitCase kLimitCases[] = {
    {"TenBytes", "10", "i\n", "abcd\nefgh\n"},
    {"Zero", "0", "abcd\nefgh\ni\n", nullptr},
    {"UnsetIsTheDefault", nullptr, "abcd\nefgh\ni\n", nullptr},
    {"EmptyIsTheDefault", "", "abcd\nefgh\ni\n", nullptr},
    {"NotANumberIsTheDefault", "10k", "abcd\nefgh\ni\n", nullptr},
    {"NegativeIsTheDefault", "-10", "abcd\nefgh\ni\n", nullptr},
};

INSTANTIATE_TEST_SUITE_P(
    Variable, TraceLimitTest, ::testing::ValuesIn(kLimitCases),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.name);
    });

// --- Callers never wait on the file ------------------------------------------

#if !defined(_WIN32)
TEST_F(TraceExportTest, FifoWithoutReaderHoldsNoCaller) {
  ASSERT_TRUE(MakeFifo(file_.path()));
  const Clock::time_point start = Clock::now();
  UseTraceVariable(file_.path().c_str());
  EXPECT_EQ(1, VEXNETTraceWanted());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(1, VEXNETTrace("before init"));
  ASSERT_EQ(1, VEXNETInit());
  EXPECT_EQ(1, VEXNETTrace("running"));
  EXPECT_EQ(1, VEXNETShutdown());
  EXPECT_EQ(1, VEXNETTrace("after shutdown"));
  UseTraceVariable(nullptr);
  EXPECT_LT(Clock::now() - start, kAtOnce);
}
#endif

#if defined(__linux__)
// Lines traced before VEXNETInit start a writer; VEXNETShutdown lets it
// write them and end; a later line starts one again.
TEST_F(TraceExportTest, ShutdownWritesWhatIsQueuedAndLeavesNoThread) {
  UseTraceVariable(file_.path().c_str());
  // One writer started and ended first: a sanitizer's runtime starts a
  // thread of its own at the first thread the process makes.
  std::string expected = "warm-up\n";
  ASSERT_EQ(1, VEXNETTrace("warm-up"));
  ASSERT_EQ(1, VEXNETShutdown());
  const int threads = SteadyThreadCount();
  for (int i = 0; i < 200; ++i) {
    const std::string line = "[ID: 1A2B] line " + std::to_string(i);
    ASSERT_EQ(1, VEXNETTrace(line.c_str()));
    expected += line + "\n";
  }
  EXPECT_EQ(1, VEXNETShutdown());  // never initialised: the writer alone
  EXPECT_EQ(threads, ThreadCountSettledAt(threads));
  EXPECT_EQ(expected, ReadFile(file_.path()));

  for (int cycle = 0; cycle < 3; ++cycle) {
    const std::string line = "cycle " + std::to_string(cycle);
    ASSERT_EQ(1, VEXNETTrace(line.c_str()));
    expected += line + "\n";
    ASSERT_EQ(1, VEXNETInit());
    // Each start of the library traces the settings it runs with.
    expected += "vexlink settings: framing blocks, line flush 500 ms, retry "
                "max none\n";
    EXPECT_EQ(1, VEXNETShutdown());
    EXPECT_EQ(threads, ThreadCountSettledAt(threads));
    EXPECT_EQ(expected, ReadFile(file_.path()));
  }
}
#endif

}  // namespace
}  // namespace test
}  // namespace tcpmsg
