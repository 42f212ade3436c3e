/*
 * Checks how a station name is turned into a "host:port" endpoint, and how names that come out as
 * the same endpoint are grouped and reported. The table pins the rewriting of a single name; the
 * grouping tests rely on that rewriting to tell which names meet, and the warning test hands such
 * a group straight to the function that words it.
 */
#include "tools/host/station_endpoint.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace {

struct EndpointCase {
  const char* name;
  const char* endpoint;
};

class StationEndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(StationEndpointTest, AsTheDriverSplitsIt) {
  EXPECT_EQ(StationEndpoint(GetParam().name), GetParam().endpoint);
}

// A name without a port gets 4660, and leading zeros of a port go, so "plc1:04660" becomes
// "plc1:4660". The host keeps its case.
INSTANTIATE_TEST_SUITE_P(
    Names, StationEndpointTest,
    ::testing::Values(EndpointCase{"plc1", "plc1:4660"},
                      EndpointCase{"plc1:4660", "plc1:4660"},
                      EndpointCase{"plc1:04660", "plc1:4660"},
                      EndpointCase{"PLC1:1", "PLC1:1"},
                      EndpointCase{"127.0.0.1:00080", "127.0.0.1:80"},
                      EndpointCase{"h:65535", "h:65535"}),
    ::tcpmsg::test::NameAfter(&EndpointCase::name));

TEST(SharedEndpointsTest, GroupsNamesOfOneEndpointInTheOrderGiven) {
  const std::vector<std::vector<std::string>> shared = SharedEndpoints(
      {"plc1", "127.0.0.1:5000", "plc2", "plc1:4660", "127.0.0.1:05000",
       "PLC1", "plc1:4661", "plc1:04660"});
  // "PLC1", "plc2" and "plc1:4661" share their endpoints with no other name, so they form no
  // group.
  EXPECT_EQ(shared, (std::vector<std::vector<std::string>>{
                        {"plc1", "plc1:4660", "plc1:04660"},
                        {"127.0.0.1:5000", "127.0.0.1:05000"}}));
  EXPECT_TRUE(SharedEndpoints({"plc1", "PLC1", "plc1:1", "plc2"}).empty());
}

TEST(SharedEndpointsTest, WarningNamesThemAllAndWhichOneGetsTheMessages) {
  EXPECT_EQ(SharedEndpointWarning({"plc1", "plc1:4660"}),
            "stations plc1 and plc1:4660 name the same endpoint (host plc1, "
            "port 4660): they share one connection, and its messages go to "
            "plc1 only");
  // The port is printed without its zeros, but the names stay as typed, and the first of them gets
  // the messages.
  EXPECT_EQ(SharedEndpointWarning({"h:05", "h:5", "h:005"}),
            "stations h:05, h:5 and h:005 name the same endpoint (host h, "
            "port 5): they share one connection, and its messages go to h:05 "
            "only");
}

}  // namespace
}  // namespace tcpmsg_tools
