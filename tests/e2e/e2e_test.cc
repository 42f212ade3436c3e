// The driver, our link library and real stations on loopback: what a host
// driving only the exported entry points receives.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/host_loop.h"
#include "tests/e2e/test_station.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {
namespace {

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

// Each message is sent once the host has read the one before, so that TCP
// cannot join two of them into one block: every message then arrives as one
// read, whole.
TEST_F(EndToEndTest, MessagesArriveInOrderExactlyAsSent) {
  TestStation station;
  Received got;
  ReadOnce(station.name(), &got);  // connects
  ASSERT_EQ(station.WaitAccepted(1, 5000), 1);
  const std::vector<std::string> sent = Messages("PUMP ON", 50);
  std::string expected;
  for (const std::string& m : sent) {
    ASSERT_EQ(station.Send(m), 1);
    expected += m;
    ReadUntil(station.name(), expected.size(), &got);
  }
  EXPECT_EQ(got.joined, expected);
  EXPECT_EQ(got.numbers.size(), sent.size());
  EXPECT_TRUE(Consecutive(got.numbers));
  EXPECT_FALSE(ReadOnce(station.name(), &got));  // drained exactly
}

TEST_F(EndToEndTest, SeveralStationsAtOnceKeepTheirOwnQueues) {
  TestStation a, b, c;
  TestStation* stations[] = {&a, &b, &c};
  Received got[3];
  for (int s = 0; s < 3; ++s) ReadOnce(stations[s]->name(), &got[s]);
  for (TestStation* st : stations) ASSERT_EQ(st->WaitAccepted(1, 5000), 1);
  std::string expected[3];
  for (int i = 1; i <= 20; ++i) {
    // All three send before the host reads any of them.
    for (int s = 0; s < 3; ++s) {
      const std::string m = std::string(static_cast<size_t>(s + 1), 'a' + s) +
                            std::to_string(i) + ";";
      ASSERT_EQ(stations[s]->Send(m), 1);
      expected[s] += m;
    }
    for (int s = 0; s < 3; ++s) {
      ReadUntil(stations[s]->name(), expected[s].size(), &got[s]);
    }
  }
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(got[s].joined, expected[s]) << s;
    EXPECT_EQ(got[s].numbers.size(), 20u) << s;
    EXPECT_TRUE(Consecutive(got[s].numbers)) << s;
  }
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
  // The link library waits at most 50 ms for a connect; on a loaded machine
  // the first write starts may find it still under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int result = 0;
  do {
    result = UDrvWriteItemStart(station.name().c_str(), "TX", "1", &value, &status);
  } while (status == 10 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(status, 0);
  status = 55;
  EXPECT_EQ(UDrvWriteItemFinish(&status), 1);
  EXPECT_EQ(status, 55);  // well within 2000 ms
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
