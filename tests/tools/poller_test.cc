/*
 * Runs the Poller against a driver double that lives in memory behind the DriverApi function
 * table. A test queues messages, sets whether stations are connected and lines up link library
 * trace lines; PollOnce then calls FakeStart, FakeFinish and FakeIdle, and Recorder turns what the
 * Poller reports into short strings that are compared in order. The doubles have no context
 * argument and find their state through g_fake, which the fixture sets and clears, so one fixture
 * can be active at a time. Time comes from a hand-moved clock where a test depends on it. The last
 * part checks SplitPresentation by itself.
 */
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
  // Looked up with operator[], so a station not set up by a test appears on first use as connected
  // with an empty queue.
  std::map<std::string, FakeStation> stations;
  // The finish call gets no station name, so it works on the one left here by the start.
  std::string current;
  std::vector<std::string> calls;
  // What the link library traces during the next read start of a station,
  // as our link library does while it connects: taken one batch per start.
  std::map<std::string, std::deque<std::vector<std::string>>> traced;
  LinkEventQueue* link_events = nullptr;

  void Queue(const std::string& station, const std::string& text) {
    FakeStation& s = stations[station];
    s.queue.emplace_back(s.next_number++, text);
  }
};

FakeDriver* g_fake = nullptr;

int UDRV_CALL FakeStart(const char* station, const char* header,
                        const char* const* addresses, int count, int* status) {
  g_fake->calls.push_back(std::string("start ") + station);
  // One batch is used up per start, before the header and the connection are looked at. An empty
  // batch stands for a start during which nothing is traced; when the batches run out, starts are
  // silent too.
  auto& batches = g_fake->traced[station];
  if (!batches.empty()) {
    for (const std::string& line : batches.front()) {
      LinkEvent event;
      EXPECT_TRUE(ParseLinkEvent(line, &event)) << line;
      g_fake->link_events->Push(event);
    }
    batches.pop_front();
  }
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(addresses[0], "1");
  if (std::strcmp(header, "RX") != 0 && std::strcmp(header, "TX") != 0) {
    *status = kStatusBadHeader;
    // Leaves current untouched: a finish after a refused start would take a message from the
    // station of an earlier start.
    return 0;
  }
  // Set before the connection is checked, so a start that reports not connected still lets the
  // finish hand out that station's queue.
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
  // The result alone does not tell whether a message came: an empty queue gives 0 with status ok
  // when connected, but 1 with not connected when the station is lost. The caller has to look at
  // the status too.
  if (s.queue.empty()) {
    *status = s.connected ? kStatusOk : kStatusNotConnected;
    return s.connected ? 0 : 1;
  }
  for (int i = 0; i < count; ++i) {
    values[i].type = kDriverValueText;
    // Room for 80 characters and the terminating null: a four-digit number and the bar leave 75
    // for the text, and snprintf cuts the rest.
    std::snprintf(values[i].value, 81, "%04X|%s", s.queue.front().first,
                  s.queue.front().second.c_str());
  }
  // Taken once after the loop, so all values of one finish carry the same message.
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
  void OnMessage(const std::string& station,
                 const ReadMessage& message) override {
    events.push_back("msg " + station + " " + std::to_string(message.number) +
                     " " + message.text);
    messages.push_back(message);
  }
  // An empty reason and a negative next try are left out: status 10 with refused and 2000 gives
  // "state plc1 10 refused next 2000", status 0 with neither gives "state plc1 0".
  void OnState(const std::string& station, int status,
               const std::string& reason, int64_t next_try_ms) override {
    events.push_back("state " + station + " " + std::to_string(status) +
                     (reason.empty() ? "" : " " + reason) +
                     (next_try_ms < 0 ? "" : " next " +
                                                 std::to_string(next_try_ms)));
  }
  void OnStillDown(const std::string& station, int status,
                   const std::string& reason, int64_t down_ms) override {
    events.push_back("still " + station + " " + std::to_string(status) +
                     (reason.empty() ? "" : " " + reason) + " after " +
                     std::to_string(down_ms));
  }
  std::vector<std::string> events;
  std::vector<ReadMessage> messages;
};

class PollerTest : public ::testing::Test {
 protected:
  PollerTest() {
    g_fake = &fake_;
    fake_.link_events = &link_events_;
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

  // Traces lines during the station's next read starts, one batch each.
  void Trace(const std::string& station,
             std::vector<std::vector<std::string>> batches) {
    for (auto& batch : batches) fake_.traced[station].push_back(batch);
  }

  FakeDriver fake_;
  DriverApi api_;
  Recorder recorder_;
  LinkEventQueue link_events_;
};

std::string Refused(const std::string& endpoint) {
  return "vexlink connect " + endpoint + " failed (refused), next try in 1000 ms";
}
std::string Connected(const std::string& endpoint, int handle) {
  return "vexlink connected " + endpoint + " handle " + std::to_string(handle);
}
std::string Ended(const std::string& endpoint, int handle,
                  const std::string& reason) {
  return "vexlink connection " + std::to_string(handle) + " to " + endpoint +
         " ended (" + reason + ")";
}

TEST_F(PollerTest, DrainsEveryStationInOnePollThenIdlesOnce) {
  fake_.Queue("plc1", "PUMP ON");
  fake_.Queue("plc1", "PUMP OFF");
  fake_.Queue("plc1", "LEVEL 42 %");
  fake_.Queue("plc2:4001", "ALARM");
  Poller poller(api_, {"plc1", "plc2:4001"}, "RX", &recorder_);

  // UINT64_MAX is a budget that cannot run out here. All four messages come in one call, plc1's
  // queue first, and idle follows both stations.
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
  // 50 more than one poll takes from a station: the first poll gives the cap plus plc2's message,
  // the second the remaining 50.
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
  // With the budget used up inside a queue, the poll returns without idling.
  EXPECT_EQ(Count("idle"), 0u);
  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 2u);
  EXPECT_EQ(recorder_.events.back(), "msg plc1 5 m5");
}

TEST_F(PollerTest, StateLinesOnlyOnChangeAndReconnectsCounted) {
  Poller poller(api_, {"plc1"}, "RX", &recorder_);
  // The status changes four times after the first report, which makes five lines for eight polls.
  // The two returns to connected follow an earlier connection and count as reconnects.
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
  // Coming up for the first time is a connect, not a reconnect, even after a line saying not
  // connected.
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
  // A refused header leaves this name in place, so a finish called by mistake would be logged as
  // "finish elsewhere".
  fake_.current = "elsewhere";
  Poller poller(api_, {"plc1"}, "XX", &recorder_);

  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 0u);
  EXPECT_EQ(Count("finish elsewhere") + Count("finish plc1"), 0u);
  EXPECT_EQ(recorder_.events, std::vector<std::string>{"state plc1 2"});
}

TEST_F(PollerTest, FailingStationIsShownOncePerReasonWithIt) {
  fake_.stations["plc1"].connected = false;
  // Five batches for six polls. The repeated refusal adds no line, the silent start does not clear
  // the reason, and a new delay with the same reason is not news either; the change from refused
  // to timed out is.
  Trace("plc1", {{Refused("plc1:4660")},
                 {Refused("plc1:4660")},
                 {},  // retry delay: no attempt, no line
                 {"vexlink connect plc1:4660 failed (timed out), next try in "
                  "4000 ms"},
                 {"vexlink connect plc1:4660 failed (timed out), next try in "
                  "8000 ms"}});
  Poller poller(api_, {"plc1"}, "RX", &recorder_, &link_events_);
  for (int i = 0; i < 6; ++i) poller.PollOnce(UINT64_MAX);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 10 refused",
                                      "state plc1 10 timed out"}));
  EXPECT_EQ(poller.stats()[0].reason, "timed out");
}

TEST_F(PollerTest, ReasonThatComesAfterTheStatusCompletesTheState) {
  // A blackholed station: the connect goes on in the background, and its
  // failure is traced long after the start that began it.
  fake_.stations["plc1"].connected = false;
  Poller poller(api_, {"plc1"}, "RX", &recorder_, &link_events_);
  poller.PollOnce(UINT64_MAX);
  poller.PollOnce(UINT64_MAX);
  LinkEvent event;
  ASSERT_TRUE(ParseLinkEvent("vexlink connect plc1:4660 failed (timed out), "
                             "next try in 1000 ms", &event));
  // Pushed straight into the queue, outside a start, as a background connect would do. The next
  // poll repeats status 10 with the reason, and the one after it stays quiet.
  link_events_.Push(event);
  poller.PollOnce(UINT64_MAX);
  poller.PollOnce(UINT64_MAX);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 10",
                                      "state plc1 10 timed out"}));
}

TEST_F(PollerTest, StationThatClosesAfterEachMessageCountsEveryReconnect) {
  // Each connection delivers one message and is closed by the station; the
  // driver's next start connects again at once, so its status stays 0.
  const int kConnections = 30;
  std::vector<std::vector<std::string>> batches = {
      {Connected("10.0.0.7:4001", 1)}};
  // Batch h ends connection h - 1 and opens h, so the status the start returns is 0 throughout and
  // the loss is known from the trace alone.
  for (int h = 2; h <= kConnections; ++h) {
    batches.push_back({Ended("10.0.0.7:4001", h - 1, "closed by peer"),
                       Connected("10.0.0.7:4001", h)});
  }
  Trace("10.0.0.7:4001", batches);
  Poller poller(api_, {"10.0.0.7:4001"}, "RX", &recorder_, &link_events_);
  for (int i = 0; i < kConnections; ++i) {
    fake_.Queue("10.0.0.7:4001", "m");
    poller.PollOnce(UINT64_MAX);
  }
  EXPECT_EQ(poller.stats()[0].reconnects, kConnections - 1u);
  EXPECT_EQ(poller.stats()[0].messages, static_cast<uint64_t>(kConnections));
  std::vector<std::string> states;
  for (const std::string& e : recorder_.events) {
    if (e.rfind("state ", 0) == 0) states.push_back(e);
  }
  // One line for the first connection and two, down and up, for each of the 29 that follow: 59.
  ASSERT_EQ(states.size(), 2u * kConnections - 1);
  EXPECT_EQ(states[0], "state 10.0.0.7:4001 0");
  EXPECT_EQ(states[1], "state 10.0.0.7:4001 10 closed by peer");
  EXPECT_EQ(states[2], "state 10.0.0.7:4001 0");
}

TEST_F(PollerTest, ConnectionShownByItsStatusFirstIsCountedOnce) {
  // Round by round: handle 1 connects; it ends by reset and the retry is refused, giving two
  // lines; the status alone shows the station back and counts the reconnect; the late line then
  // supplies handle 2 without a second count; the end of handle 1 is ignored because 2 is current.
  Trace("plc1", {{Connected("plc1:4660", 1)},
                 {Ended("plc1:4660", 1, "reset"), Refused("plc1:4660")},
                 {},  // connected, but its line comes later
                 {Connected("plc1:4660", 2)},
                 {Ended("plc1:4660", 1, "reset")}});  // an older one's
  Poller poller(api_, {"plc1"}, "RX", &recorder_, &link_events_);
  for (bool up : {true, false, true, true, true}) {
    fake_.stations["plc1"].connected = up;
    poller.PollOnce(UINT64_MAX);
  }
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 0", "state plc1 10 reset",
                                      "state plc1 10 refused",
                                      "state plc1 0"}));
  EXPECT_EQ(poller.stats()[0].reconnects, 1u);
  EXPECT_EQ(poller.stats()[0].handle, 2u);
}

TEST_F(PollerTest, NewConnectionWithoutAnEndIsAReconnect) {
  // The driver's watchdog closed the connection itself, which the link
  // library does not trace; the next start connected again.
  Trace("plc1", {{Connected("plc1:4660", 1)}, {}, {Connected("plc1:4660", 2)}});
  Poller poller(api_, {"plc1"}, "RX", &recorder_, &link_events_);
  for (int i = 0; i < 3; ++i) poller.PollOnce(UINT64_MAX);
  // Two connected lines in a row: handle 2 in place of 1 is enough to count a reconnect, with the
  // status at 0 throughout.
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 0", "state plc1 0"}));
  EXPECT_EQ(poller.stats()[0].reconnects, 1u);
}

TEST_F(PollerTest, TwoNamesOfOneEndpointShareItsNewsOthersIgnoreIt) {
  for (const char* name : {"plc1", "plc1:04660", "plc2"}) {
    fake_.stations[name].connected = false;
  }
  // Both lines are traced in plc1's start. plc1 and plc1:04660 both stand for plc1:4660, as the
  // port defaults to 4660 and leading zeros do not matter, so both get the reason; no polled
  // station matches plc9, and plc2 stays without a reason.
  Trace("plc1", {{Refused("plc1:4660"), Refused("plc9:4660")}});
  Poller poller(api_, {"plc1", "plc1:04660", "plc2"}, "RX", &recorder_,
                &link_events_);
  poller.PollOnce(UINT64_MAX);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 10 refused",
                                      "state plc1:04660 10 refused",
                                      "state plc2 10"}));
}

TEST_F(PollerTest, StopRequestEndsThePollInMidRound) {
  for (int i = 0; i < 3; ++i) fake_.Queue("plc1", "m");
  fake_.Queue("plc2", "m");
  // True once the last event is a message, so the state line before it does not stop the poll. A
  // second start, plc2 and idle are all skipped.
  Poller poller(api_, {"plc1", "plc2"}, "RX", &recorder_, nullptr,
                [this] { return !recorder_.events.empty() &&
                                recorder_.events.back().rfind("msg", 0) == 0; });
  EXPECT_EQ(poller.PollOnce(UINT64_MAX), 1u);
  EXPECT_EQ(fake_.calls,
            (std::vector<std::string>{"start plc1", "finish plc1"}));
}

// The presentation as the host reads it; 80 characters may be a cut text.
TEST_F(PollerTest, MessagesCarryTheirPresentationAndWhetherItMayBeCut) {
  fake_.Queue("plc1", "PUMP ON");
  fake_.Queue("plc1", std::string(75, 'x'));   // 5 + 75 = 80: may be cut
  fake_.Queue("plc1", std::string(74, 'y'));   // 79: whole
  fake_.Queue("plc1", std::string(200, 'z'));  // cut by the driver
  Poller poller(api_, {"plc1"}, "RX", &recorder_);
  poller.PollOnce(UINT64_MAX);
  ASSERT_EQ(recorder_.messages.size(), 4u);
  EXPECT_EQ(recorder_.messages[0].presentation, "0001|PUMP ON");
  EXPECT_EQ(recorder_.messages[0].text, "PUMP ON");
  EXPECT_FALSE(recorder_.messages[0].cut);
  EXPECT_EQ(recorder_.messages[1].presentation, "0002|" + std::string(75, 'x'));
  EXPECT_TRUE(recorder_.messages[1].cut);
  EXPECT_FALSE(recorder_.messages[2].cut);
  EXPECT_EQ(recorder_.messages[3].presentation, "0004|" + std::string(75, 'z'));
  EXPECT_TRUE(recorder_.messages[3].cut);
}

// A test clock, moved by hand.
struct TestClock {
  PollClock::time_point now{};
  void Advance(std::chrono::milliseconds by) { now += by; }
};

TEST_F(PollerTest, NextTryComesWithAStationThatGoesDownOnly) {
  std::vector<std::string> asked;
  Poller poller(api_, {"plc1"}, "RX", &recorder_, &link_events_);
  // Answers 2000 while the traced line says 1000, so the result shows that the figure comes from
  // this call. It is asked once, with the endpoint plc1:4660 and not the station name, and not for
  // the connected line.
  poller.SetNextTry([&asked](const std::string& endpoint) {
    asked.push_back(endpoint);
    return int64_t{2000};
  });
  // The empty first batch keeps the refusal for the second poll, in which the station is down.
  Trace("plc1", {{}, {Refused("plc1:4660")}});
  poller.PollOnce(UINT64_MAX);
  fake_.stations["plc1"].connected = false;
  poller.PollOnce(UINT64_MAX);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"state plc1 0",
                                      "state plc1 10 refused next 2000"}));
  EXPECT_EQ(asked, std::vector<std::string>{"plc1:4660"});
}

// Every 30 s on the test clock while down, with the latest reason and the
// time since the station went down; not again once it is back.
TEST_F(PollerTest, StationThatStaysDownIsSaidSoEvery30Seconds) {
  TestClock clock;
  Poller poller(api_, {"plc1"}, "RX", &recorder_, &link_events_);
  poller.SetClock([&clock] { return clock.now; });
  fake_.stations["plc1"].connected = false;
  Trace("plc1", {{Refused("plc1:4660")}});
  poller.PollOnce(UINT64_MAX);  // down at 0 s
  clock.Advance(std::chrono::milliseconds(29900));
  poller.PollOnce(UINT64_MAX);
  clock.Advance(std::chrono::milliseconds(100));
  poller.PollOnce(UINT64_MAX);  // 30 s
  LinkEvent event;
  ASSERT_TRUE(ParseLinkEvent("vexlink connect plc1:4660 failed (timed out), "
                             "next try in 10000 ms", &event));
  link_events_.Push(event);
  // At 60 s the new reason takes a state line, and the next 30 s run from it, so no still line
  // comes until 90 s. The time down keeps counting from 0 s: 90000, not 30000.
  clock.Advance(std::chrono::seconds(30));
  poller.PollOnce(UINT64_MAX);  // 60 s, a new reason first
  clock.Advance(std::chrono::seconds(30));
  poller.PollOnce(UINT64_MAX);  // 90 s: 30 s after the last line
  fake_.stations["plc1"].connected = true;
  poller.PollOnce(UINT64_MAX);
  clock.Advance(std::chrono::seconds(60));
  poller.PollOnce(UINT64_MAX);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{
                "state plc1 10 refused", "still plc1 10 refused after 30000",
                "state plc1 10 timed out",
                "still plc1 10 timed out after 90000", "state plc1 0"}));
}

TEST_F(PollerTest, TimeConnectedAddsUpTheConnectionsOnly) {
  TestClock clock;
  Poller poller(api_, {"plc1"}, "RX", &recorder_);
  poller.SetClock([&clock] { return clock.now; });
  for (bool up : {true, false, true}) {
    fake_.stations["plc1"].connected = up;
    poller.PollOnce(UINT64_MAX);
    // 10 s up, 100 s down and 10 s up give 20 s; the second connection is still open and counts up
    // to the clock's present time.
    clock.Advance(std::chrono::seconds(up ? 10 : 100));
  }
  EXPECT_EQ(poller.ConnectedTime(poller.stats()[0]), std::chrono::seconds(20));
  fake_.stations["plc1"].connected = false;
  poller.PollOnce(UINT64_MAX);
  // The poll above closed the second connection, so these 5 s add nothing.
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(poller.ConnectedTime(poller.stats()[0]), std::chrono::seconds(20));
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
  // Values that no case expects, to show that both outputs are written on failure too: number
  // becomes 0 and text the whole value.
  uint32_t number = 99;
  std::string text = "stale";
  EXPECT_EQ(SplitPresentation(GetParam().value, &number, &text),
            GetParam().ok);
  EXPECT_EQ(number, GetParam().number);
  EXPECT_EQ(text, GetParam().text);
}

// The first bar ends the number, so a|b stays in the text. Hex digits of either case are taken.
// FFFFFFFF is the largest uint32_t and passes; 100000000 is one more and is refused, as are an
// empty number and a non-hex digit.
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
