// The trace through the library's exports: VEXNETTraceWanted, the size limit
// from the environment, and callers that never wait on the file.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/vexlink.h"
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

// Sets the variables for one test; the default sink reads them afresh. The
// untouched default is restored afterwards.
class TraceExportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetEnvironment("VEXLINK_TRACE_MAX_BYTES", nullptr);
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
    EXPECT_EQ(1, VEXNETShutdown());
    EXPECT_EQ(threads, ThreadCountSettledAt(threads));
    EXPECT_EQ(expected, ReadFile(file_.path()));
  }
}
#endif

}  // namespace
}  // namespace test
}  // namespace tcpmsg
