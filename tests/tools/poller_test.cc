#include "tools/host/poller.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tcpmsg_tools {
namespace {

// A driver double behind the DriverApi table: stations with a connection
// flag and a queue of (number, text), served as the driver serves them —
// the finish takes the current station of the latest accepted start, and
// hands out queued messages whether or not the station is connected.
struct FakeStation {
  bool connected = true;
  std::deque<std::pair<uint32_t, std::string>> queue;
  uint32_t next_number = 1;
};

struct FakeDriver {
  std::map<std::string, FakeStation> stations;
  std::string current;
  std::vector<std::string> calls;

  void Queue(const std::string& station, const std::string& text) {
    FakeStation& s = stations[station];
    s.queue.emplace_back(s.next_number++, text);
  }
};

FakeDriver* g_fake = nullptr;

int UDRV_CALL FakeStart(const char* station, const char* header,
                        const char* const* addresses, int count, int* status) {
  g_fake->calls.push_back(std::string("start ") + station);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(addresses[0], "1");
  if (std::strcmp(header, "RX") != 0 && std::strcmp(header, "TX") != 0) {
    *status = kStatusBadHeader;
    return 0;
  }
  g_fake->current = station;
  if (!g_fake->stations[station].connected) {
    *status = kStatusNotConnected;
    return 0;
  }
  *status = kStatusOk;
  return 1;
}

int UDRV_CALL FakeFinish(DriverValue* values, int count, int* status) {
  g_fake->calls.push_back("finish " + g_fake->current);
  FakeStation& s = g_fake->stations[g_fake->current];
  if (s.queue.empty()) {
    *status = s.connected ? kStatusOk : kStatusNotConnected;
    return s.connected ? 0 : 1;
  }
  for (int i = 0; i < count; ++i) {
    values[i].type = kDriverValueText;
    std::snprintf(values[i].value, 81, "%04X|%s", s.queue.front().first,
                  s.queue.front().second.c_str());
  }
  s.queue.pop_front();
  *status = kStatusOk;
  return 1;
}

int UDRV_CALL FakeIdle() {
  g_fake->calls.push_back("idle");
  return 0;
}

class Recorder : public PollObserver {
 public:
  void OnMessage(const std::string& station, uint32_t number,
                 const std::string& text) override {
    events.push_back("msg " + station + " " + std::to_string(number) + " " +
                     text);
  }
  void OnState(const std::string& station, int status) override {
    events.push_back("state " + station + " " + std::to_string(status));
  }
  std::vector<std::string> events;
};

class PollerTest : public ::testing::Test {
 protected:
  PollerTest() {
    g_fake = &fake_;
    api_.UDrvReadGroupStart = &FakeStart;
    api_.UDrvReadGroupFinish = &FakeFinish;
    api_.UDrvOnIdle = &FakeIdle;
  }
  ~PollerTest() override { g_fake = nullptr; }

  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : fake_.calls) n += c == call;
    return n;
  }

  FakeDriver fake_;
  DriverApi api_;
  Recorder recorder_;
};

TEST_F(PollerTest, DrainsEveryStationInOnePollThenIdlesOnce) {
  fake_.Queue("plc1", "PUMP ON");
  fake_.Queue("plc1", "PUMP OFF");
  fake_.Queue("plc1", "LEVEL 42 %");
  fake_.Queue("plc2:4001", "ALARM");
  Poller poller(api_, {"plc1", "plc2:4001"}, "RX", &recorder_);

  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 4u);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{
                "state plc1 0", "msg plc1 1 PUMP ON", "msg plc1 2 PUMP OFF",
                "msg plc1 3 LEVEL 42 %", "state plc2:4001 0",
                "msg plc2:4001 1 ALARM"}));
  EXPECT_EQ(Count("idle"), 1u);
  EXPECT_EQ(fake_.calls.back(), "idle");
  EXPECT_EQ(poller.stats()[0].messages, 3u);
  EXPECT_EQ(poller.stats()[1].messages, 1u);

  // Nothing queued: one empty cycle per station, no new events.
  recorder_.events.clear();
  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 0u);
  EXPECT_TRUE(recorder_.events.empty());
  EXPECT_EQ(Count("idle"), 2u);
}

TEST_F(PollerTest, CapsOneStationPerPoll) {
  const int queued = Poller::kMaxMessagesPerPoll + 50;
  for (int i = 0; i < queued; ++i) fake_.Queue("plc1", "m");
  fake_.Queue("plc2", "other");
  Poller poller(api_, {"plc1", "plc2"}, "RX", &recorder_);

  // The capped station does not starve the next one.
  EXPECT_EQ(poller.PollOnce(UINT64_MAX), Poller::kMaxMessagesPerPoll + 1u);
  EXPECT_EQ(recorder_.events.back(), "msg plc2 1 other");
  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 50u);
  EXPECT_EQ(poller.stats()[0].messages, static_cast<uint64_t>(queued));
}

TEST_F(PollerTest, BudgetStopsInTheMiddleOfAQueue) {
  for (int i = 0; i < 5; ++i) fake_.Queue("plc1", "m" + std::to_string(i + 1));
  Poller poller(api_, {"plc1"}, "RX", &recorder_);

  EXPECT_EQ(poller.PollOnce(3), 3u);
  EXPECT_EQ(fake_.stations["plc1"].queue.size(), 2u);  // left for later
  EXPECT_EQ(Count("idle"), 0u);
  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 2u);
  EXPECT_EQ(recorder_.events.back(), "msg plc1 5 m5");
}

TEST_F(PollerTest, StateLinesOnlyOnChangeAndReconnectsCounted) {
  Poller poller(api_, {"plc1"}, "RX", &recorder_);
  for (bool up : {true, true, false, false, true, false, true, true}) {
    fake_.stations["plc1"].connected = up;
    poller.PollOnce(UINT64_MAX);
  }
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 0", "state plc1 10",
                                      "state plc1 0", "state plc1 10",
                                      "state plc1 0"}));
  EXPECT_EQ(poller.stats()[0].reconnects, 2u);
  EXPECT_EQ(poller.stats()[0].status, kStatusOk);
}

TEST_F(PollerTest, FirstStateNotConnectedIsNoReconnectLater) {
  fake_.stations["plc1"].connected = false;
  Poller poller(api_, {"plc1"}, "RX", &recorder_);
  poller.PollOnce(UINT64_MAX);
  fake_.stations["plc1"].connected = true;
  poller.PollOnce(UINT64_MAX);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 10", "state plc1 0"}));
  EXPECT_EQ(poller.stats()[0].reconnects, 0u);
}

TEST_F(PollerTest, LostStationStillHandsOutWhatArrivedBefore) {
  fake_.Queue("plc1", "last words");
  fake_.Queue("plc1", "really last");
  fake_.stations["plc1"].connected = false;
  Poller poller(api_, {"plc1"}, "RX", &recorder_);

  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 2u);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 10", "msg plc1 1 last words",
                                      "msg plc1 2 really last"}));
}

TEST_F(PollerTest, RefusedHeaderNeverFinishes) {
  fake_.Queue("plc1", "m");
  fake_.current = "elsewhere";
  Poller poller(api_, {"plc1"}, "XX", &recorder_);

  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 0u);
  EXPECT_EQ(Count("finish elsewhere") + Count("finish plc1"), 0u);
  EXPECT_EQ(recorder_.events, std::vector<std::string>{"state plc1 2"});
}

struct SplitCase {
  std::string value;
  bool ok;
  uint32_t number;
  std::string text;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.value);
}

class SplitPresentationTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPresentationTest, NumberAndText) {
  uint32_t number = 99;
  std::string text = "stale";
  EXPECT_EQ(SplitPresentation(GetParam().value, &number, &text),
            GetParam().ok);
  EXPECT_EQ(number, GetParam().number);
  EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPresentationTest,
    ::testing::Values(
        SplitCase{"0001|PUMP ON", true, 1, "PUMP ON"},
        SplitCase{"00FF|x", true, 255, "x"},
        SplitCase{"10000|A", true, 65536, "A"},
        SplitCase{"FFFFFFFF|", true, 0xFFFFFFFFu, ""},
        SplitCase{"000a|lower", true, 10, "lower"},
        SplitCase{"0002|a|b", true, 2, "a|b"},
        SplitCase{"PUMP ON", false, 0, "PUMP ON"},
        SplitCase{"|x", false, 0, "|x"},
        SplitCase{"00G1|x", false, 0, "00G1|x"},
        SplitCase{"100000000|x", false, 0, "100000000|x"},
        SplitCase{"", false, 0, ""}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
      return ::tcpmsg::test::CaseName(info.param.value);
    });

}  // namespace
}  // namespace tcpmsg_tools
