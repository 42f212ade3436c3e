#include "platform/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/driver_fixture.h"

namespace tcpmsg {
namespace test {
namespace {

using TraceTest = DriverTest;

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

}  // namespace
}  // namespace test
}  // namespace tcpmsg
