// The driver with a link library that lacks VEXNETTraceWanted, as the
// platform's own does: this program does not export the double's query, so
// the driver cannot find it, and every line must arrive as before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/trace_scenario.h"
#include "tests/support/driver_fixture.h"

namespace tcpmsg {
namespace test {
namespace {

using TraceWithoutQueryTest = DriverTest;

TEST_F(TraceWithoutQueryTest, EveryLineArrivesLineForLine) {
  // Were the query found, this answer would silence every line.
  TraceWantedDouble::Instance().Set(false);
  CStationData* station = RunTracedScenario();
  EXPECT_EQ(link().trace_lines(), ScenarioTrace(station));
  EXPECT_EQ(TraceWantedDouble::Instance().asked(), 0);
  TraceWantedDouble::Instance().Reset();
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
