/*
 * Drives the status table with made-up figures and a made-up clock, so it needs neither network
 * nor terminal. A test tells a StatusModel of messages and state changes, then calls Sample with
 * the polled figures and, where it has them, the link library's records; a null pointer in their
 * place means no link statistics. The resulting StatusFrame is checked directly or through the
 * table, block and JSON text made from it. Time moves only by the offsets passed to At, which
 * makes ages and rates exact. The last test reads link records through fake functions that share
 * two globals.
 */
#include "tools/host/status_view.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tools/host/status_display.h"

namespace tcpmsg_tools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The test's clock: a fixed origin and offsets from it.
const StatusClock::time_point kStart{};
StatusClock::time_point At(milliseconds offset) { return kStart + offset; }

// The messages figure is a running total, not the number since the last poll; the model works out
// rates from the differences.
StationStats Polled(const std::string& name, int status,
                    uint64_t messages = 0) {
  StationStats station;
  station.name = name;
  station.endpoint = name;  // every test name is "host:port" already
  station.status = status;
  station.messages = messages;
  return station;
}

// The two times start at -1 because 0 would be a real time. A full size marks each field as filled
// in. Copying one byte less than the host array holds leaves the zero from memset as terminator,
// even for a name that has to be cut.
VexnetStats Record(const std::string& host, int port, int state) {
  VexnetStats record;
  std::memset(&record, 0, sizeof record);
  record.size = sizeof record;
  record.port = port;
  record.state = state;
  record.next_try_ms = -1;
  record.last_block_ms = -1;
  std::strncpy(record.host, host.c_str(), sizeof record.host - 1);
  return record;
}

std::vector<std::string> Names(const StatusFrame& frame) {
  std::vector<std::string> names;
  for (const StatusRow& row : frame.rows) names.push_back(row.station);
  return names;
}

// ADD_FAILURE lets the function go on, since it must still return a reference; the frame therefore
// needs at least one row. The reference is good only while the frame lives.
const StatusRow& RowOf(const StatusFrame& frame, const std::string& name) {
  for (const StatusRow& row : frame.rows) {
    if (row.station == name) return row;
  }
  ADD_FAILURE() << "no row " << name;
  return frame.rows.front();
}

// Visible columns of a table line: colour sequences take none.
size_t VisibleWidth(const std::string& line) {
  // An escape sequence is skipped up to its 'm', so "\x1b[31mab" counts 2. Each other byte counts
  // as one column, which holds for the ASCII texts used here.
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && line[i] != 'm') ++i;
      continue;
    }
    ++width;
  }
  return width;
}

TEST(StatusViewTest, TroubleFirstThenSilentLongestThenByName) {
  const std::vector<std::string> names = {
      "talk:1", "quiet:1", "mute:1", "down-b:1", "down-a:1", "flood:1"};
  StatusModel model(names, kStart);
  // At second 30 the silences are 0.5 s for talk, 30 s for quiet, 0.1 s for flood and 29 s for
  // down-b; mute and down-a have never talked. Flood has the freshest message and still comes
  // before mute, because being paused outranks silence.
  model.OnMessage("talk:1", "fresh", At(milliseconds(29500)));
  model.OnMessage("quiet:1", "old", At(milliseconds(0)));
  model.OnMessage("flood:1", "x", At(milliseconds(29900)));
  model.OnMessage("down-b:1", "before it fell", At(milliseconds(1000)));
  const std::vector<StationStats> polled = {
      Polled("talk:1", kStatusOk, 9),     Polled("quiet:1", kStatusOk, 1),
      Polled("mute:1", kStatusOk),        Polled("down-b:1", kStatusOk, 1),
      Polled("down-a:1", kStatusOk),      Polled("flood:1", kStatusOk, 500)};
  const std::vector<VexnetStats> link = {
      Record("talk", 1, VEXNET_STATE_CONNECTED),
      Record("quiet", 1, VEXNET_STATE_CONNECTED),
      Record("mute", 1, VEXNET_STATE_CONNECTED),
      Record("down-b", 1, VEXNET_STATE_RETRYING),
      Record("down-a", 1, VEXNET_STATE_ENDED),
      Record("flood", 1, VEXNET_STATE_PAUSED)};
  const StatusFrame frame = model.Sample(polled, &link, At(seconds(30)));
  // Down: never talked before the one silent for 29 s; then paused; then
  // the silent longest: never, 30 s, 0 s.
  EXPECT_EQ(Names(frame),
            (std::vector<std::string>{"down-a:1", "down-b:1", "flood:1",
                                      "mute:1", "quiet:1", "talk:1"}));
  // A state that no station is in, such as connecting, gets no entry.
  EXPECT_EQ(frame.by_state,
            (std::vector<std::pair<std::string, size_t>>{
                {"connected", 3}, {"paused", 1}, {"retrying", 1},
                {"ended", 1}}));
}

TEST(StatusViewTest, RowsThatTalkSteadilyKeepTheirOrderByName) {
  StatusModel model({"b:1", "a:1"}, kStart);
  model.OnMessage("b:1", "x", At(milliseconds(9900)));
  model.OnMessage("a:1", "x", At(milliseconds(9200)));
  const StatusFrame frame =
      model.Sample({Polled("b:1", kStatusOk, 1), Polled("a:1", kStatusOk, 1)},
                   nullptr, At(seconds(10)));
  EXPECT_EQ(Names(frame), (std::vector<std::string>{"a:1", "b:1"}));
}

TEST(StatusViewTest, AsManyRowsAsFitThenHowManyMore) {
  struct Case {
    size_t stations;
    int height;
    size_t rows_shown;
    std::string more;  // empty: no such line
  };
  // The header and titles take two lines, and the count takes a third only when some stations do
  // not fit. For 200 stations in 24 lines that leaves 24 - 2 - 1 = 21 rows and 179 more. With two
  // lines there is no room even for the count.
  const Case cases[] = {
      {3, 10, 3, ""},          // room to spare
      {8, 10, 8, ""},          // exactly fits: header, titles, 8 rows
      {9, 10, 7, "+2 more"},   // one row too many: one row gives way
      {200, 24, 21, "+179 more"},
      {5, 3, 0, "+5 more"},    // room for the count alone
      {5, 2, 0, ""},           // header and titles only
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::vector<StationStats> polled;
    for (size_t i = 0; i < c.stations; ++i) {
      names.push_back("s" + std::to_string(100 + i) + ":1");
      polled.push_back(Polled(names.back(), kStatusNotConnected));
    }
    StatusModel model(names, kStart);
    const std::vector<std::string> lines = StatusTable(
        model.Sample(polled, nullptr, At(seconds(1))), 200, c.height, false,
        "12:00:00");
    SCOPED_TRACE(std::to_string(c.stations) + " stations in " +
                 std::to_string(c.height) + " lines");
    ASSERT_LE(lines.size(), static_cast<size_t>(c.height));
    size_t rows = 0;
    // The stations are alike in state and silence, so they sort by name and the rows shown all
    // begin with "s1": 200 stations run from s100 to s299, of which s100 to s120 appear. Showing
    // more than 100 rows would need a wider match.
    for (const std::string& line : lines) rows += line.rfind("s1", 0) == 0;
    EXPECT_EQ(rows, c.rows_shown);
    EXPECT_EQ(lines.back().rfind("+", 0) == 0 ? lines.back() : "", c.more);
  }
}

TEST(StatusViewTest, RatesOverTheRecentWindow) {
  StatusModel model({"a:1", "b:1"}, kStart);
  // The model's start acts as a first sample with no messages, so 10 messages at second 1 already
  // give a rate of 10.
  auto sample = [&](int s, uint64_t a, uint64_t b) {
    return model.Sample({Polled("a:1", kStatusOk, a),
                         Polled("b:1", kStatusOk, b)},
                        nullptr, At(seconds(s)));
  };
  StatusFrame frame = sample(1, 10, 0);
  EXPECT_DOUBLE_EQ(RowOf(frame, "a:1").rate, 10.0);
  EXPECT_DOUBLE_EQ(frame.rate, 10.0);
  frame = sample(2, 10, 4);
  EXPECT_DOUBLE_EQ(RowOf(frame, "a:1").rate, 5.0);  // 10 over 2 s
  EXPECT_DOUBLE_EQ(RowOf(frame, "b:1").rate, 2.0);
  EXPECT_DOUBLE_EQ(frame.rate, 7.0);
  // Samples older than the window no longer count: from second 2 on.
  frame = sample(7, 70, 4);
  // The sample at second 2 is the base: (70 - 10) / (7 - 2) = 12. The 4 messages of b:1 were
  // already in that base, hence its 0.
  EXPECT_DOUBLE_EQ(RowOf(frame, "a:1").rate, 12.0);
  EXPECT_DOUBLE_EQ(RowOf(frame, "b:1").rate, 0.0);
  // A long pause between samples: the rate spans it.
  frame = sample(107, 170, 4);
  // The sample at second 7 stays as the base although it is far older than the window: (170 - 70)
  // / (107 - 7) = 1.
  EXPECT_DOUBLE_EQ(RowOf(frame, "a:1").rate, 1.0);
}

TEST(StatusViewTest, WithoutLinkStatisticsOnlyWhatTheStatusCodesTell) {
  StatusModel model({"up:1", "down:1", "new:1"}, kStart);
  // OnState marks when the time in a state begins. At second 5, up:1 has been connected for 3000
  // ms and down:1 has been down for 4000 ms.
  model.OnState("up:1", kStatusOk, At(seconds(2)));
  model.OnState("down:1", kStatusNotConnected, At(seconds(1)));
  model.OnMessage("up:1", "PUMP ON", At(seconds(3)));
  StationStats up = Polled("up:1", kStatusOk, 1);
  // Without link records, an empty queue is what lets the unread count be known, as 0. For down:1
  // the flag is not set, so its count stays -1.
  up.queue_empty = true;
  StationStats down = Polled("down:1", kStatusNotConnected);
  down.reason = "refused";
  const StatusFrame frame = model.Sample(
      {up, down, Polled("new:1", kStateUnknown)}, nullptr, At(seconds(5)));
  EXPECT_FALSE(frame.link_stats);

  const StatusRow& u = RowOf(frame, "up:1");
  EXPECT_EQ(u.state, "connected");
  EXPECT_EQ(u.state_ms, 3000);
  EXPECT_EQ(u.unread, 0);  // its latest read found the queue empty
  EXPECT_EQ(u.last_text, "PUMP ON");
  EXPECT_EQ(u.last_age_ms, 2000);
  const StatusRow& d = RowOf(frame, "down:1");
  EXPECT_EQ(d.state, "not connected");
  EXPECT_EQ(d.reason, "refused");
  EXPECT_EQ(d.state_ms, 4000);
  EXPECT_EQ(d.unread, -1);
  EXPECT_EQ(RowOf(frame, "new:1").state, "starting");
  EXPECT_EQ(frame.unread, -1);  // one station's is unknown

  // In these fields -1 means unknown, which is not the same as 0 or "no"; the block prints it as
  // "-" and the JSON as null.
  for (const StatusRow& row : frame.rows) {
    EXPECT_EQ(row.next_try_ms, -1);
    EXPECT_EQ(row.paused, -1);
    EXPECT_EQ(row.framing, -1);
  }
  const std::string block = StatusBlock(frame, "12:00:00.000");
  EXPECT_NE(block.find("(no link statistics)"), std::string::npos);
  // "not connected", "refused", then time in state and "-" for next try.
  EXPECT_NE(block.find("refused      4.0s         -"), std::string::npos)
      << block;
  const std::string json = StatusRowJson(d);
  for (const char* member :
       {"\"next_try_seconds\":null", "\"unread\":null", "\"paused\":null",
        "\"framing\":null", "\"last_message\":null"}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << " " << json;
  }
}

TEST(StatusViewTest, LinkStatisticsFillTheirColumns) {
  StatusModel model({"plc1:4660", "plc2:4001"}, kStart);
  VexnetStats retrying = Record("plc1", 4660, VEXNET_STATE_RETRYING);
  std::strcpy(retrying.reason, "refused");
  // The record's own time in state is used: the row must show 12000 ms although the model's clock
  // has reached only 1 s.
  retrying.state_ms = 12000;
  retrying.next_try_ms = 1500;
  VexnetStats paused = Record("plc2", 4001, VEXNET_STATE_PAUSED);
  paused.held_texts = 4096;
  paused.framing = VEXNET_FRAMING_LINES;
  std::strcpy(paused.reason, "old news");
  // The records come in the opposite order to the stations, so they have to be matched by host and
  // port, not by position.
  const std::vector<VexnetStats> link = {paused, retrying};
  const StatusFrame frame =
      model.Sample({Polled("plc1:4660", kStatusNotConnected),
                    Polled("plc2:4001", kStatusOk, 10)},
                   &link, At(seconds(1)));

  const StatusRow& r = RowOf(frame, "plc1:4660");
  EXPECT_EQ(r.state, "retrying");
  EXPECT_EQ(r.reason, "refused");
  EXPECT_EQ(r.state_ms, 12000);
  EXPECT_EQ(r.next_try_ms, 1500);
  EXPECT_EQ(r.paused, 0);
  EXPECT_EQ(r.framing, VEXNET_FRAMING_BLOCKS);
  const StatusRow& p = RowOf(frame, "plc2:4001");
  EXPECT_EQ(p.state, "paused");
  EXPECT_EQ(p.reason, "");  // an old failure of a live connection
  EXPECT_EQ(p.unread, 4096);
  EXPECT_EQ(p.paused, 1);
  EXPECT_EQ(p.framing, VEXNET_FRAMING_LINES);
  // The total is known because both stations have a full record: 4096 held for plc2 and 0 for
  // plc1.
  EXPECT_EQ(frame.unread, 4096);
  // The row's JSON opens with a comma, so it is a piece to append after earlier members of an
  // object. The empty reason turns into null.
  EXPECT_EQ(StatusRowJson(p).find(",\"station\":\"plc2:4001\",\"state\":"
                                  "\"paused\",\"reason\":null"),
            0u);
}

TEST(StatusViewTest, AShorterRecordLeavesItsMissingFieldsUnknown) {
  StatusModel model({"plc1:4660"}, kStart);
  VexnetStats record = Record("plc1", 4660, VEXNET_STATE_RETRYING);
  record.next_try_ms = 1500;
  record.held_texts = 3;
  std::strcpy(record.reason, "refused");
  // The size tells how much of the record was filled in. The values set above for the next try,
  // the held texts and the reason lie beyond it, so they must be ignored although they are in
  // memory; the state lies before it and still counts.
  record.size = offsetof(VexnetStats, next_try_ms);  // an older library's
  const std::vector<VexnetStats> link = {record};
  const StatusFrame frame = model.Sample(
      {Polled("plc1:4660", kStatusNotConnected)}, &link, At(seconds(1)));
  const StatusRow& row = frame.rows.at(0);
  EXPECT_EQ(row.state, "retrying");
  EXPECT_EQ(row.next_try_ms, -1);
  EXPECT_EQ(row.unread, -1);
  EXPECT_EQ(row.reason, "");
}

TEST(StatusViewTest, ColourUnlessNoColorIsSet) {
  // The argument is the setting's value. Unset or empty keeps colour; other text turns it off
  // whatever it says, even "no".
  EXPECT_TRUE(UseColour(nullptr));
  EXPECT_TRUE(UseColour(""));
  EXPECT_FALSE(UseColour("1"));
  EXPECT_FALSE(UseColour("no"));

  StatusModel model({"down:1", "up:1"}, kStart);
  const std::vector<StationStats> polled = {
      Polled("down:1", kStatusNotConnected), Polled("up:1", kStatusOk)};
  const StatusFrame frame = model.Sample(polled, nullptr, At(seconds(1)));
  const std::vector<std::string> plain =
      StatusTable(frame, 120, 10, false, "12:00:00");
  for (const std::string& line : plain) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  const std::vector<std::string> coloured =
      StatusTable(frame, 120, 10, true, "12:00:00");
  // Header, titles and two rows make four lines. The size is asserted first because the checks
  // below index into them; down:1 is at 2 because trouble sorts first.
  ASSERT_EQ(coloured.size(), 4u);
  // Colour 31 is red and 32 is green. The reset follows the state's text directly, so the padding
  // after it stays uncoloured.
  EXPECT_NE(coloured[2].find("\x1b[31mnot connected\x1b[0m"),
            std::string::npos) << coloured[2];
  EXPECT_NE(coloured[3].find("\x1b[32mconnected"), std::string::npos);
}

TEST(StatusViewTest, EveryLineFitsTheWidth) {
  StatusModel model({"a-very-long-station-name.example.com:4660", "b:1"},
                    kStart);
  // A message of 300 characters is wider than the widest table tried, so the last column has to be
  // cut as well.
  model.OnMessage("b:1", std::string(300, 'x'), At(seconds(0)));
  const StatusFrame frame = model.Sample(
      {Polled("a-very-long-station-name.example.com:4660",
              kStatusNotConnected),
       Polled("b:1", kStatusOk, 1)},
      nullptr, At(seconds(1)));
  // Width 1 leaves no room for even one whole column. Both colour settings are tried because the
  // sequences add bytes to a line but must not use up its width.
  for (int width : {1, 20, 79, 150}) {
    for (bool colour : {false, true}) {
      for (const std::string& line :
           StatusTable(frame, width, 10, colour, "12:00:00")) {
        EXPECT_LE(VisibleWidth(line), static_cast<size_t>(width)) << line;
      }
    }
  }
  // A name cut to its column says so.
  const std::vector<std::string> lines =
      StatusTable(frame, 150, 10, false, "12:00:00");
  // The first 31 characters and the '~' fill a column of 32, and two spaces separate it from the
  // next.
  EXPECT_EQ(lines[2].rfind("a-very-long-station-name.exampl~  ", 0), 0u)
      << lines[2];
}

TEST(StatusViewTest, ShortDurations) {
  // Below 10 s there is one rounded decimal, so 450 ms reads 0.5s. From there whole seconds are
  // cut, not rounded: 59999 ms stays 59s. Longer times show two units, the second padded to two
  // digits: 370800 s is 4 days and 25200 s, or 4d07h. A negative time is unknown.
  const std::pair<int64_t, const char*> cases[] = {
      {-1, "-"},          {0, "0.0s"},       {450, "0.5s"},
      {9949, "9.9s"},     {10000, "10s"},    {59999, "59s"},
      {60000, "1m00s"},   {185000, "3m05s"}, {7380000, "2h03m"},
      {370800000, "4d07h"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShortDuration(c.first), c.second) << c.first;
  }
}

// A stand-in for VEXNETGetStats: the endpoints it knows, or a refusal.
std::vector<VexnetStats> g_known;
// Counts the calls of FakeGetStats; a test sets it to 0 before relying on it.
int g_calls = 0;
// The result is the number of known endpoints, even when capacity is smaller, so a call with
// capacity 0 writes nothing and just asks for the count. The record_size is both the step between
// records and the bytes copied for each, so it must not exceed the size of VexnetStats.
int VEXLINK_CALL FakeGetStats(void* records, int record_size, int capacity) {
  ++g_calls;
  if (record_size < 8 || capacity < 0) return -1;
  const int count = static_cast<int>(g_known.size());
  for (int i = 0; i < count && i < capacity; ++i) {
    std::memcpy(static_cast<char*>(records) + i * record_size, &g_known[i],
                static_cast<size_t>(record_size));
  }
  return count;
}
int VEXLINK_CALL RefusingGetStats(void*, int, int) { return -1; }

TEST(StatusViewTest, ReadsTheLinkLibrarysRecords) {
  // Starting with one record shows that a failed read empties the vector and leaves no old figures
  // behind.
  std::vector<VexnetStats> records(1);
  EXPECT_FALSE(ReadLinkStats(nullptr, &records));
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(ReadLinkStats(&RefusingGetStats, &records));

  g_known.clear();
  g_calls = 0;
  // No endpoints is a success with an empty list, unlike the refusals above. A count of 0 also
  // makes a second call needless.
  EXPECT_TRUE(ReadLinkStats(&FakeGetStats, &records));  // not running
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(g_calls, 1);  // the count alone

  g_known = {Record("a", 1, VEXNET_STATE_CONNECTED),
             Record("b", 2, VEXNET_STATE_RETRYING)};
  ASSERT_TRUE(ReadLinkStats(&FakeGetStats, &records));
  ASSERT_EQ(records.size(), 2u);
  // The second record is the one checked, since it comes out right only if both sides step through
  // the buffer by the same record size.
  EXPECT_STREQ(records[1].host, "b");
  EXPECT_EQ(records[1].state, VEXNET_STATE_RETRYING);
}

}  // namespace
}  // namespace tcpmsg_tools
