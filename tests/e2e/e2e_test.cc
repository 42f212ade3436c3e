// The driver, our link library and real stations on loopback: what a host
// driving only the exported entry points receives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/udrv.h"
#include "tests/e2e/host_loop.h"
#include "tests/e2e/test_station.h"

namespace tcpmsg {
namespace test {
namespace {

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

std::vector<std::string> Messages(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + " " + std::to_string(i) + ";");
  return out;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverConfig config{};
    config.ReplyTimeoutMs = 2000;
    config.FrameGapMs = 50;
    char version[100] = {};
    int status = -1;
    ASSERT_EQ(UDrvOpen(0, &config, version, &status), 1);
    ASSERT_STREQ(version, "1.01");
  }
  void TearDown() override { UDrvClose(); }
};

TEST_F(EndToEndTest, MessagesArriveInOrderExactlyAsSent) {
  TestStation station;
  const std::vector<std::string> sent = Messages("PUMP ON", 50);
  station.SendOnAccept(sent);
  Received got;
  ReadUntil(station.name(), Join(sent).size(), &got);
  EXPECT_EQ(got.joined, Join(sent));
  EXPECT_TRUE(Consecutive(got.numbers));
  // Nothing more is waiting: the queue was drained exactly.
  EXPECT_FALSE(ReadOnce(station.name(), &got));
}

TEST_F(EndToEndTest, SeveralStationsAtOnceKeepTheirOwnQueues) {
  TestStation a, b, c;
  const std::vector<std::string> sa = Messages("a", 30), sb = Messages("bb", 30),
                                 sc = Messages("ccc", 30);
  a.SendOnAccept(sa);
  b.SendOnAccept(sb);
  c.SendOnAccept(sc);
  Received ga, gb, gc;
  // Connect all three first, then read them in turns.
  ReadOnce(a.name(), &ga);
  ReadOnce(b.name(), &gb);
  ReadOnce(c.name(), &gc);
  const size_t want_a = Join(sa).size(), want_b = Join(sb).size(),
               want_c = Join(sc).size();
  for (int round = 0; round < 20000 && (ga.joined.size() < want_a ||
                                         gb.joined.size() < want_b ||
                                         gc.joined.size() < want_c);
       ++round) {
    const bool any = ReadOnce(a.name(), &ga) | ReadOnce(b.name(), &gb) |
                     ReadOnce(c.name(), &gc);
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ga.joined, Join(sa));
  EXPECT_EQ(gb.joined, Join(sb));
  EXPECT_EQ(gc.joined, Join(sc));
  EXPECT_TRUE(Consecutive(ga.numbers));
  EXPECT_TRUE(Consecutive(gb.numbers));
  EXPECT_TRUE(Consecutive(gc.numbers));
}

TEST_F(EndToEndTest, StationThatClosesAndComesBackIsServedAgain) {
  TestStation station;
  station.SendOnAccept({"first;"});
  Received got;
  ReadUntil(station.name(), 6, &got);
  ASSERT_EQ(got.joined, "first;");

  station.SendOnAccept({"second;"});
  station.CloseClients();
  // The next read starts find the old connection gone and open a new one.
  ReadUntil(station.name(), 13, &got);
  EXPECT_EQ(got.joined, "first;second;");
  EXPECT_EQ(station.accepted(), 2);
  EXPECT_TRUE(Consecutive(got.numbers));
}

TEST_F(EndToEndTest, UnreachableStationReportsNotConnectedWithoutStalling) {
  std::string name;
  {
    TestStation gone;  // a port that was free a moment ago
    name = gone.name();
  }
  Received got;
  int status = -1;
  EXPECT_FALSE(ReadOnce(name, &got, &status));
  EXPECT_EQ(status, 10);
}

TEST_F(EndToEndTest, WriteToAConnectedStationStartsTheReplyTimer) {
  TestStation station;
  DriverValue value{};
  int status = -1;
  EXPECT_EQ(UDrvWriteItemStart(station.name().c_str(), "TX", "1", &value, &status), 1);
  EXPECT_EQ(status, 0);
  status = 55;
  EXPECT_EQ(UDrvWriteItemFinish(&status), 1);
  EXPECT_EQ(status, 55);  // well within 2000 ms
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
