#include <gtest/gtest.h>

#include <ostream>

#include "station/registry.h"
#include "tests/station/station_helpers.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

using Queue = std::vector<std::pair<int, std::string>>;

class ReceptionTest : public DriverTest {
 protected:
  // A connected station "plc" with the given frame gap.
  CStationData* Station(uint16_t frame_gap_ms = 50, const char* name = "plc") {
    Open(1000, frame_gap_ms, 0);
    CStationData* s = FindAddStation(name);
    s->ConnectStation();
    EXPECT_NE(s->connection, nullptr);
    link().ClearCalls();
    return s;
  }

  // Delivers one byte at tick t.
  void ByteAt(CStationData* s, char byte, uint32_t t) {
    test_clock::Set(t);
    HandTCPInts(s->connection, static_cast<unsigned char>(byte));
  }
};

TEST_F(ReceptionTest, BlockBecomesNumberedMessageAndStampsTicks) {
  CStationData* s = Station();
  test_clock::Set(4242);
  link().Deliver(s->connection, "PUMP ON");
  EXPECT_EQ(QueueOf(s), (Queue{{1, "PUMP ON"}}));
  EXPECT_EQ(s->reception_mark, 4242u);
  EXPECT_EQ(s->activity_tick, 4242u);
  EXPECT_TRUE(Traces().empty());  // a block writes no line on success
}

TEST_F(ReceptionTest, EmptyBlockTakesTheNextNumber) {
  CStationData* s = Station();
  link().Deliver(s->connection, "a");
  link().Deliver(s->connection, "");
  EXPECT_EQ(QueueOf(s), (Queue{{1, "a"}, {2, ""}}));
}

TEST_F(ReceptionTest, BytesAndZerosAreCopiedUnchanged) {
  CStationData* s = Station();
  const std::string bytes("A\0B\xff", 4);
  link().Deliver(s->connection, bytes);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const CMsg* m = s->queue.front();
  ASSERT_EQ(m->length(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->text()), 5),
            bytes + std::string(1, '\0'));
}

TEST_F(ReceptionTest, NumbersRisePerStationAcrossBothCallbacks) {
  CStationData* s = Station(0);
  CStationData* other = FindAddStation("other");
  other->ConnectStation();
  test_clock::Set(5000);
  link().Deliver(s->connection, "one");   // mark := 5000
  ByteAt(s, 'x', 5000);   // same millisecond as the mark: waits
  ByteAt(s, 'y', 5001);   // later millisecond: closes "xy"
  link().Deliver(s->connection, "three");
  link().Deliver(other->connection, "first");
  EXPECT_EQ(QueueOf(s), (Queue{{1, "one"}, {2, "xy"}, {3, "three"}}));
  EXPECT_EQ(QueueOf(other), (Queue{{1, "first"}}));
}

TEST_F(ReceptionTest, FrameGapClosesMessagesByTime) {
  CStationData* s = Station(50);
  // The mark is unset: the first byte sets it and waits.
  for (auto [c, t] : std::vector<std::pair<char, uint32_t>>{
           {'A', 100}, {'B', 101}, {'C', 102}}) {
    ByteAt(s, c, t);
  }
  EXPECT_TRUE(QueueOf(s).empty());
  ByteAt(s, 'D', 400);
  EXPECT_EQ(QueueOf(s), (Queue{{1, "ABCD"}}));
  ByteAt(s, 'E', 401);
  ByteAt(s, 'F', 402);
  EXPECT_EQ(QueueOf(s).size(), 1u);
  ByteAt(s, 'G', 700);
  EXPECT_EQ(QueueOf(s), (Queue{{1, "ABCD"}, {2, "EFG"}}));
  EXPECT_EQ(s->receive_count, 0);
  EXPECT_EQ(s->reception_mark, 700u);
}

struct GapCase {
  uint16_t gap;
  uint32_t after;   // ms after the mark
  bool completes;
};

void PrintTo(const GapCase& c, std::ostream* os) {
  *os << "gap " << c.gap << " ms, byte after " << c.after << " ms";
}

class FrameGapBoundaryTest : public ReceptionTest,
                             public ::testing::WithParamInterface<GapCase> {};

TEST_P(FrameGapBoundaryTest, StrictlyLaterThanTheGapCompletes) {
  const GapCase& c = GetParam();
  CStationData* s = Station(c.gap);
  link().Deliver(s->connection, "block");  // mark := 1000
  ByteAt(s, 'z', 1000 + c.after);
  EXPECT_EQ(QueueOf(s).size(), c.completes ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameGapBoundaryTest,
                         ::testing::Values(GapCase{50, 50, false},
                                           GapCase{50, 51, true},
                                           GapCase{0, 0, false},
                                           GapCase{0, 1, true},
                                           GapCase{65535, 65535, false},
                                           GapCase{65535, 65536, true}),
    [](const ::testing::TestParamInfo<GapCase>& info) {
      return "Gap" + std::to_string(info.param.gap) + "ms_After" +
             std::to_string(info.param.after) + "ms";
    });

TEST_F(ReceptionTest, BlockOvertakesPendingBytes) {
  CStationData* s = Station(50);
  ByteAt(s, 'a', 100);
  ByteAt(s, 'b', 101);
  test_clock::Set(120);
  link().Deliver(s->connection, "BLOCK");
  EXPECT_EQ(QueueOf(s), (Queue{{1, "BLOCK"}}));
  EXPECT_EQ(s->receive_count, 2);
  EXPECT_EQ(s->reception_mark, 120u);
  ByteAt(s, 'c', 171);
  EXPECT_EQ(QueueOf(s), (Queue{{1, "BLOCK"}, {2, "abc"}}));
}

TEST_F(ReceptionTest, NewMessageLineShowsQueueLengthAndText) {
  CStationData* s = Station(0);
  ByteAt(s, 'h', 100);
  ByteAt(s, 'i', 101);
  EXPECT_EQ(Traces(), std::vector<std::string>{"NUEVO MENSAJE: {" + Ptr(s) +
                                               "}<1>hi"});
}

// 512 bytes pending and one more arriving: the full buffer is closed as a
// message first, and the byte starts the next one. Nothing is lost.
TEST_F(ReceptionTest, FullReceiveBufferIsClosedBeforeTheNextByte) {
  CStationData* s = Station(50);
  for (int i = 0; i < kReceiveBufferSize; ++i) {
    ByteAt(s, static_cast<char>('a' + i % 26), 100);
  }
  EXPECT_TRUE(QueueOf(s).empty());
  ByteAt(s, '!', 110);
  Queue q = QueueOf(s);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].first, 1);
  EXPECT_EQ(q[0].second.size(), static_cast<size_t>(kReceiveBufferSize));
  EXPECT_EQ(q[0].second.substr(0, 3), "abc");
  EXPECT_EQ(s->receive_count, 1);
  EXPECT_EQ(s->receive_buffer[0], '!');
  EXPECT_EQ(s->reception_mark, 110u);
  EXPECT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].rfind("NUEVO MENSAJE: {" + Ptr(s) + "}<1>abc", 0), 0u);
  ByteAt(s, '?', 161);
  EXPECT_EQ(QueueOf(s).back(), (std::pair<int, std::string>{2, "!?"}));
}

TEST_F(ReceptionTest, UnknownHandleIsTracedWithBothValues) {
  Station();
  void* stray = reinterpret_cast<void*>(0x5EED);
  link().Deliver(stray, "abc");
  HandTCPInts(stray, 'Q');
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "HandIntsExt ERROR " + Ptr(stray) + " <3>",
                          "HandInts ERROR " + Ptr(stray) + " <Q>"}));
}

TEST_F(ReceptionTest, MalformedBlocksAreRefused) {
  CStationData* s = Station();
  HandTCPIntsExt(s->connection, nullptr, 4);
  unsigned char byte = 'x';
  HandTCPIntsExt(s->connection, &byte, -1);
  EXPECT_TRUE(QueueOf(s).empty());
  EXPECT_EQ(s->message_counter, 0);
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "HandIntsExt ERROR " + Ptr(s->connection) + " <4>",
                          "HandIntsExt ERROR " + Ptr(s->connection) + " <-1>"}));
  HandTCPIntsExt(s->connection, nullptr, 0);  // an empty block is fine
  EXPECT_EQ(QueueOf(s), (Queue{{1, ""}}));
}

TEST_F(ReceptionTest, FailedTextAllocationStillQueuesAnEmptyMessage) {
  CStationData* s = Station();
  link().FailAllocations(1);
  test_clock::Set(3000);
  link().Deliver(s->connection, "lost text");
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    ASSERT_EQ(s->queue.size(), 1u);
    EXPECT_FALSE(s->queue.front()->has_text());
    EXPECT_EQ(s->queue.front()->length(), 0);
    EXPECT_EQ(s->queue.front()->number(), 1);
  }
  EXPECT_EQ(s->activity_tick, 3000u);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  s->RemoveMessage(0);
  EXPECT_EQ(link().frees(), 0);  // nothing to give back
}

TEST_F(ReceptionTest, RemoveMessageShiftsAndFreesText) {
  CStationData* s = Station();
  for (const char* t : {"m1", "m2", "m3"}) link().Deliver(s->connection, t);
  EXPECT_EQ(link().live_blocks(), 3);
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    s->RemoveMessage(0);
  }
  EXPECT_EQ(QueueOf(s), (Queue{{2, "m2"}, {3, "m3"}}));
  EXPECT_EQ(link().live_blocks(), 2);
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    s->RemoveMessage(1);
    s->RemoveMessage(5);  // outside the queue: ignored
  }
  EXPECT_EQ(QueueOf(s), (Queue{{2, "m2"}}));
}

TEST_F(ReceptionTest, PendingBytesSurviveADisconnect) {
  CStationData* s = Station(50);
  ByteAt(s, 'a', 100);
  CloseAllStations();
  s->ConnectStation();
  ByteAt(s, 'b', 200);
  EXPECT_EQ(QueueOf(s), (Queue{{1, "ab"}}));
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
