/*
 * Exercises the write cycle: a start traces the values, checks the header, parses an address and
 * reaches the station, and a finish judges whether the reply time has passed. The two share one
 * start tick, which a successful start sets and both the item and the group finish measure from. A
 * tick of 0 stands for no write started. A finish writes the status only when the write is late,
 * so the tests hand it a sentinel and look whether it survived.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>

#include "driver/cycle_state.h"
#include "station/registry.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

// Starts from a zeroed record, so a short text is followed by zero bytes. A text as long as the
// value area or longer is cut there and gets no terminator.
DriverValue Value(int32_t type, const std::string& text) {
  DriverValue v{};
  v.type = type;
  std::memcpy(v.value, text.data(), std::min(text.size(), sizeof v.value));
  return v;
}

class WriteCycleTest : public DriverTest {
 protected:
  // The reply time of 1000 ms set here is what the tests measure against unless they open again.
  void SetUp() override {
    DriverTest::SetUp();
    Open(1000);
  }
  int ItemStart(const char* header = "TX", const char* name = "plc") {
    DriverValue v = Value(3, "12");
    return UDrvWriteItemStart(name, header, "5", &v, &status_);
  }
  // The status a finish leaves when it starts as sentinel.
  int FinishStatus() {
    // Any value that the finish does not write itself will do; 77 coming back means the status was
    // left alone.
    int status = 77;
    EXPECT_EQ(UDrvWriteItemFinish(&status), 1);
    return status;
  }
  int status_ = -1;
};

TEST_F(WriteCycleTest, ItemStartTracesValueBothWaysThenParses) {
  link().ClearCalls();
  EXPECT_EQ(ItemStart(), 1);
  EXPECT_EQ(status_, 0);
  const std::vector<std::string> t = Traces();
  ASSERT_GE(t.size(), 4u);
  // "12" followed by zero bytes is 0x3231 = 12849 read little-endian.
  EXPECT_EQ(t[0], "UDrvWriteItemStart(plc|TX:5) 3 12849 12");
  EXPECT_EQ(t[1], "GetHeader(plc,TX) T:");
  EXPECT_EQ(t[2], "GetAddress(5)5");
  EXPECT_EQ(t[3].rfind("NEW STATION plc ", 0), 0u);
}

// The values are traced one by one before the header is looked at, but only the first address is
// parsed. The numbers are the text bytes read little-endian: "bb" is 0x6262 = 25186 and "ccc" is
// 0x636363 = 6513507.
TEST_F(WriteCycleTest, GroupStartTracesEachValueThenParsesFirstAddress) {
  DriverValue values[3] = {Value(1, "a"), Value(2, "bb"), Value(3, "ccc")};
  const char* addresses[3] = {"10", "11H", "12"};
  link().ClearCalls();
  EXPECT_EQ(UDrvWriteGroupStart("plc", "TX", addresses, values, 3, &status_), 1);
  const std::vector<std::string> t = Traces();
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[0], "UDrvWriteGroupStart(plc|TX:10) 1 97 a");
  EXPECT_EQ(t[1], "UDrvWriteGroupStart(plc|TX:11H) 2 25186 bb");
  EXPECT_EQ(t[2], "UDrvWriteGroupStart(plc|TX:12) 3 6513507 ccc");
  EXPECT_EQ(t[3], "GetHeader(plc,TX) T:");
  EXPECT_EQ(t[4], "GetAddress(10)10");
  for (size_t i = 5; i < t.size(); ++i) {
    EXPECT_EQ(t[i].find("GetAddress"), std::string::npos);
  }
}

// All 88 bytes of the value are nonzero, so only the size of the area can end the traced text.
// Running on would bring in the 'Q' bytes of the host data.
TEST_F(WriteCycleTest, TraceOfAFullValueAreaStaysInsideTheRecord) {
  DriverValue v{};
  v.type = 3;
  std::memset(v.value, 'Z', sizeof v.value);
  std::memset(v.host_data, 'Q', sizeof v.host_data);
  // A neighbour record right after it, as in a group array.
  DriverValue pair[2] = {v, Value(3, "next")};
  link().ClearCalls();
  UDrvWriteItemStart("plc", "TX", "1", &pair[0], &status_);
  const std::string line = Traces().at(0);
  // 89 characters are the blank before the text and the 88 bytes of the value area.
  EXPECT_EQ(line.substr(line.size() - 89), " " + std::string(88, 'Z'));
}

// A refused header answers 1 and is told only by status 9, even for RX, which a read accepts. It
// registers no station and records no start tick.
TEST_F(WriteCycleTest, NonTxHeaderReportsNine) {
  for (const char* header : {"RX", "XX"}) {
    link().ClearCalls();
    EXPECT_EQ(ItemStart(header), 1) << header;
    EXPECT_EQ(status_, 9) << header;
  }
  EXPECT_EQ(StationCount(), 0u);
  EXPECT_EQ(WriteStartTick(), 0u);
  const std::vector<std::string> t = Traces();
  EXPECT_EQ(t[1], "GetHeader(plc,XX) ERROR TX: o RX:");
}

// A failed connection answers 0 with status 10. The station is registered all the same, but the
// earlier write's tick stays.
TEST_F(WriteCycleTest, UnreachableStationReportsTenAndKeepsTick) {
  ItemStart();
  const uint32_t tick = WriteStartTick();
  link().SetConnectDefault(false);
  // Moves the clock, so that a tick wrongly taken by the failing start would differ from the saved
  // one.
  test_clock::Advance(10);
  EXPECT_EQ(ItemStart("TX", "other"), 0);
  EXPECT_EQ(status_, 10);
  EXPECT_EQ(StationCount(), 2u);
  EXPECT_EQ(WriteStartTick(), tick);
}

// The time waited is wider than the 16-bit limit, so that a case can go one past 65535.
struct ReplyCase {
  uint16_t reply_timeout_ms;
  uint32_t after_ms;
  bool late;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << "limit " << c.reply_timeout_ms << " ms, finish after " << c.after_ms << " ms";
}

class ReplyTimeTest : public WriteCycleTest,
                      public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTimeTest, StrictlyMoreThanTheReplyTimeIsLate) {
  Open(GetParam().reply_timeout_ms);
  // An assertion that stops the test: without a started write the finish would have nothing to
  // measure.
  ASSERT_EQ(ItemStart(), 1);
  test_clock::Advance(GetParam().after_ms);
  EXPECT_EQ(FinishStatus(), GetParam().late ? 14 : 77);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyTimeTest,
                         ::testing::Values(ReplyCase{1000, 1000, false},
                                           ReplyCase{1000, 1001, true},
                                           ReplyCase{0, 0, false},
                                           ReplyCase{0, 1, true},
                                           ReplyCase{65535, 65535, false},
                                           ReplyCase{65535, 65536, true}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
      return "Limit" + std::to_string(info.param.reply_timeout_ms) + "ms_After" +
             std::to_string(info.param.after_ms) + "ms";
    });

// The tick is still 0, so no amount of time makes the finish late. A null status pointer is
// accepted as well.
TEST_F(WriteCycleTest, FinishBeforeAnyWriteLeavesStatus) {
  test_clock::Advance(100000);
  EXPECT_EQ(FinishStatus(), 77);
  EXPECT_EQ(UDrvWriteItemFinish(nullptr), 1);
}

// A finish does not clear the start tick. 500 ms is in time, 500 + 501 = 1001 ms is late, and
// asking again gives the same answer until a successful start sets a new tick.
TEST_F(WriteCycleTest, LateStaysLateUntilTheNextSuccessfulStart) {
  ItemStart();
  test_clock::Advance(500);
  EXPECT_EQ(FinishStatus(), 77);
  test_clock::Advance(501);
  EXPECT_EQ(FinishStatus(), 14);
  EXPECT_EQ(FinishStatus(), 14);
  ItemStart("RX");  // fails: still measured from the earlier start
  int status = 77;
  EXPECT_EQ(UDrvWriteGroupFinish(&status), 1);
  EXPECT_EQ(status, 14);
  ItemStart();
  EXPECT_EQ(FinishStatus(), 77);
}

// A clock reading below the start tick makes the finish take the current time as the new start and
// report nothing late. Here 0x150 = 336 ms have really passed, and the full 1000 ms then count
// again from 0x50.
TEST_F(WriteCycleTest, WrapMovesTheStartToNow) {
  test_clock::Set(0xFFFFFF00u);
  ItemStart();
  test_clock::Set(0x50);  // wrapped
  EXPECT_EQ(FinishStatus(), 77);
  EXPECT_EQ(WriteStartTick(), 0x50u);
  test_clock::Set(0x50 + 1001);
  EXPECT_EQ(FinishStatus(), 14);
}

// 0 doubles as the mark for no write, so one started at that tick is not timed: after 5000 ms the
// status is still untouched.
TEST_F(WriteCycleTest, StartAtTickZeroLooksLikeNoStart) {
  test_clock::Set(0);
  ItemStart();
  EXPECT_EQ(WriteStartTick(), 0u);
  test_clock::Set(5000);
  EXPECT_EQ(FinishStatus(), 77);
}

// With a count of 0 the null arrays are not read: there is no value to trace and no first address
// to parse, yet the start answers 1.
TEST_F(WriteCycleTest, GroupWithoutValuesParsesNoAddress) {
  link().ClearCalls();
  EXPECT_EQ(UDrvWriteGroupStart("plc", "TX", nullptr, nullptr, 0, &status_), 1);
  for (const std::string& t : Traces()) {
    EXPECT_EQ(t.find("GetAddress"), std::string::npos) << t;
    EXPECT_EQ(t.find("UDrvWriteGroupStart"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
