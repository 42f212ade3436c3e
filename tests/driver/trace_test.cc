#include "platform/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/driver/trace_scenario.h"
#include "tests/support/driver_fixture.h"

namespace tcpmsg {
namespace test {
namespace {

// This program exports the double's VEXNETTraceWanted, so the driver finds
// it as it finds our link library's.
class TraceTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    wanted().Reset();
  }
  void TearDown() override {
    wanted().Reset();
    DriverTest::TearDown();
  }
  static TraceWantedDouble& wanted() { return TraceWantedDouble::Instance(); }
};

TEST_F(TraceTest, LineCarriesThreadIdInHex) {
  test_clock::SetThreadId(6699);
  UDrvExecuteMessage();
  EXPECT_EQ(link().trace_lines(),
            std::vector<std::string>{"[ID: 1A2B] UDrvExecuteMessage"});
}

TEST_F(TraceTest, TextIsCutAt2999Characters) {
  test_clock::SetThreadId(1);
  const std::string exact(2999, 'e');
  const std::string over(3000, 'o');
  DriverTrace("%s", exact.c_str());
  DriverTrace("%s", over.c_str());
  const std::vector<std::string> lines = link().trace_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ID: 1] " + exact);
  EXPECT_EQ(lines[1], "[ID: 1] " + over.substr(0, 2999));
}

TEST_F(TraceTest, NoLineEndIsAdded) {
  DriverTrace("x %d", 5);
  EXPECT_EQ(Traces(), std::vector<std::string>{"x 5"});
}

// Windows programs export nothing by name here, and the driver looks the
// query up in vexlink.dll only: these cases need the exported double.
#if !defined(_WIN32)
TEST_F(TraceTest, WhenATraceIsWantedEveryLineArrivesAndEachAsksOnce) {
  CStationData* station = RunTracedScenario();
  const std::vector<std::string> expected = ScenarioTrace(station);
  EXPECT_EQ(link().trace_lines(), expected);
  EXPECT_EQ(wanted().asked(), static_cast<int>(expected.size()));
}

TEST_F(TraceTest, WhenNoTraceIsWantedNothingReachesTheLinkLibrary) {
  wanted().Set(false);
  CStationData* station = RunTracedScenario();
  EXPECT_TRUE(link().trace_lines().empty());
  EXPECT_EQ(wanted().asked(), static_cast<int>(ScenarioTrace(station).size()));
}

// A sink set or cleared while the driver runs is honoured from the next line.
TEST_F(TraceTest, TheAnswerIsTakenAfreshForEveryLine) {
  test_clock::SetThreadId(1);
  wanted().Set(false);
  DriverTrace("a");
  wanted().Set(true);
  DriverTrace("b %d", 2);
  wanted().Set(false);
  DriverTrace("c");
  EXPECT_EQ(link().trace_lines(), std::vector<std::string>{"[ID: 1] b 2"});
}
#endif

}  // namespace
}  // namespace test
}  // namespace tcpmsg
