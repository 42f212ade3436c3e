#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <thread>

#include "platform/platform.h"
#include "station/registry.h"
#include "station/registry_state.h"
#include "tests/station/station_helpers.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

using Queue = std::vector<std::pair<uint32_t, std::string>>;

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
// message first, so nothing overflows and nothing is lost. The byte keeps
// its lateness against the mark it arrived after: a late one closes a
// message of its own instead of waiting for the next byte.
struct FullBufferCase {
  const char* label;
  uint32_t after;           // ms after the mark (100) the byte arrives
  bool byte_closes_itself;
};

void PrintTo(const FullBufferCase& c, std::ostream* os) { *os << c.label; }

class FullBufferTest : public ReceptionTest,
                       public ::testing::WithParamInterface<FullBufferCase> {};

TEST_P(FullBufferTest, FullBufferIsClosedBeforeTheNextByte) {
  const FullBufferCase& c = GetParam();
  CStationData* s = Station(50);
  for (int i = 0; i < kReceiveBufferSize; ++i) {
    ByteAt(s, static_cast<char>('a' + i % 26), 100);
  }
  EXPECT_TRUE(QueueOf(s).empty());
  const uint32_t at = 100 + c.after;
  ByteAt(s, '!', at);

  Queue q = QueueOf(s);
  ASSERT_EQ(q.size(), c.byte_closes_itself ? 2u : 1u);
  EXPECT_EQ(q[0].first, 1);
  EXPECT_EQ(q[0].second.size(), static_cast<size_t>(kReceiveBufferSize));
  EXPECT_EQ(q[0].second.substr(0, 3), "abc");
  EXPECT_EQ(s->reception_mark, at);
  std::vector<std::string> lines = Traces();
  ASSERT_EQ(lines.size(), q.size());
  EXPECT_EQ(lines[0].rfind("NUEVO MENSAJE: {" + Ptr(s) + "}<1>abc", 0), 0u);
  if (c.byte_closes_itself) {
    EXPECT_EQ(q[1], (std::pair<uint32_t, std::string>{2, "!"}));
    EXPECT_EQ(lines[1], "NUEVO MENSAJE: {" + Ptr(s) + "}<2>!");
    EXPECT_EQ(s->receive_count, 0);
    return;
  }
  EXPECT_EQ(s->receive_count, 1);
  EXPECT_EQ(s->receive_buffer[0], '!');
  ByteAt(s, '?', at + 51);
  EXPECT_EQ(QueueOf(s).back(), (std::pair<uint32_t, std::string>{2, "!?"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullBufferTest,
    ::testing::Values(FullBufferCase{"SoonByteStartsTheNextMessage", 10, false},
                      FullBufferCase{"ByteExactlyAtTheGapWaits", 50, false},
                      FullBufferCase{"ByteOneMsLateClosesItself", 51, true},
                      FullBufferCase{"ByteAnHourLateClosesItself", 3600000, true}),
    NameAfter(&FullBufferCase::label));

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

// A null handle means "not connected": it never matches a station, not
// even one that holds no connection, and its data is dropped with the
// usual error line.
TEST_F(ReceptionTest, NullHandleNeverMatchesAStation) {
  CStationData* connected = Station();
  CStationData* unconnected = FindAddStation("idle");
  link().ClearCalls();
  unsigned char bytes[] = {'a', 'b', 'c'};
  HandTCPIntsExt(nullptr, bytes, 3);
  HandTCPInts(nullptr, 'Q');
  EXPECT_TRUE(QueueOf(connected).empty());
  EXPECT_TRUE(QueueOf(unconnected).empty());
  EXPECT_EQ(unconnected->receive_count, 0);
  EXPECT_EQ(connected->receive_count, 0);
  EXPECT_EQ(Traces(), (std::vector<std::string>{
                          "HandIntsExt ERROR " + Ptr(nullptr) + " <3>",
                          "HandInts ERROR " + Ptr(nullptr) + " <Q>"}));
  EXPECT_EQ(link().live_blocks(), 0);
}

// A null handle delivered while a connect is under way is not held for
// that connect either.
TEST_F(ReceptionTest, NullHandleIsNotHeldDuringAConnect) {
  Open();
  CStationData* s = FindAddStation("plc");
  link().SetDuringConnect([](void*) {
    LinkDouble::Instance().Deliver(nullptr, "early");
  });
  link().ClearCalls();
  s->ConnectStation();
  link().SetDuringConnect(nullptr);
  EXPECT_TRUE(QueueOf(s).empty());
  EXPECT_EQ(Traces(), std::vector<std::string>{"HandIntsExt ERROR " +
                                               Ptr(nullptr) + " <5>"});
}

// The trace line prefix of the calling thread.
std::string IdPrefix() {
  char text[32];
  snprintf(text, sizeof text, "[ID: %X] ",
           static_cast<unsigned>(platform::CurrentThreadId()));
  return text;
}

// Every block that is dropped leaves exactly one error line, written by the
// thread that dropped it; nothing it held stays allocated.
TEST_F(ReceptionTest, BlockForAnUnknownHandleIsDroppedOnTheDeliveringThread) {
  CStationData* s = Station();
  void* stray = reinterpret_cast<void*>(0x5EED);
  std::string delivering_id;
  std::thread io([&] {
    delivering_id = IdPrefix();
    link().Deliver(stray, "abcd");
  });
  io.join();
  EXPECT_TRUE(QueueOf(s).empty());
  EXPECT_EQ(link().trace_lines(), std::vector<std::string>{
                                      delivering_id + "HandIntsExt ERROR " +
                                      Ptr(stray) + " <4>"});
  EXPECT_EQ(link().live_blocks(), 0);
}

TEST_F(ReceptionTest, UnclaimedEarlyBlockIsDroppedOnTheConnectingThread) {
  Open();
  CStationData* s = FindAddStation("plc");
  void* stray = reinterpret_cast<void*>(0xBAD);
  std::string delivering_id;
  link().SetDuringConnect([&](void*) {
    std::thread io([&] {
      delivering_id = IdPrefix();
      LinkDouble::Instance().Deliver(stray, "stray");
    });
    io.join();
  });
  link().ClearCalls();
  s->ConnectStation();
  link().SetDuringConnect(nullptr);
  EXPECT_TRUE(QueueOf(s).empty());
  // Held while the connect was under way, dropped once it was over: by the
  // host's thread, which dropped it.
  EXPECT_NE(delivering_id, IdPrefix());
  EXPECT_EQ(link().trace_lines(), std::vector<std::string>{
                                      IdPrefix() + "HandIntsExt ERROR " +
                                      Ptr(stray) + " <5>"});
  EXPECT_EQ(link().live_blocks(), 0);
}

// Blocks held for a connect under way are bounded: past the bound each one
// is dropped at once, by the delivering thread, with its line. The rest are
// queued when the connect claims the handle.
TEST_F(ReceptionTest, EarlyBlocksPastTheBoundAreDropped) {
  Open();
  CStationData* s = FindAddStation("plc");
  const std::string mib(1u << 20, 'm');
  const int held = static_cast<int>(kMaxParkedBytes / mib.size());
  link().SetDuringConnect([&](void* handle) {
    for (int i = 0; i <= held; ++i) LinkDouble::Instance().Deliver(handle, mib);
  });
  link().ClearCalls();
  s->ConnectStation();
  link().SetDuringConnect(nullptr);
  EXPECT_EQ(QueueOf(s).size(), static_cast<size_t>(held));
  EXPECT_EQ(Traces(), std::vector<std::string>{
                          "HandIntsExt ERROR " + Ptr(s->connection) + " <" +
                          std::to_string(mib.size()) + ">"});
  EXPECT_EQ(link().live_blocks(), held);
}

// An early block is built into its message when it arrives, on the
// delivering thread: one whose text cannot be had is queued without text,
// as any block is, and claiming it cannot fail.
TEST_F(ReceptionTest, EarlyBlockWithoutTextIsQueuedLikeAnyOther) {
  Open();
  CStationData* s = FindAddStation("plc");
  link().SetDuringConnect([](void* handle) {
    LinkDouble::Instance().FailAllocations(1);
    LinkDouble::Instance().Deliver(handle, "lost text");
    LinkDouble::Instance().Deliver(handle, "kept");
  });
  link().ClearCalls();
  s->ConnectStation();
  link().SetDuringConnect(nullptr);
  EXPECT_EQ(QueueOf(s), (Queue{{1, ""}, {2, "kept"}}));
  EXPECT_TRUE(Traces().empty());
  EXPECT_EQ(link().live_blocks(), 1);
}

// The link library attributes a text to the connection that is delivering,
// so the text is allocated inside the delivery, also for a block that is
// held for a connect under way.
TEST_F(ReceptionTest, TextIsAllocatedInsideTheDelivery) {
  CStationData* s = Station();
  int during = -1;
  link().Deliver(s->connection, "now");
  during = link().live_blocks();
  EXPECT_EQ(during, 1);
  CStationData* late = FindAddStation("late");
  link().SetDuringConnect([&](void* handle) {
    LinkDouble::Instance().Deliver(handle, "early");
    during = LinkDouble::Instance().live_blocks();
  });
  late->ConnectStation();
  link().SetDuringConnect(nullptr);
  EXPECT_EQ(during, 2);
  EXPECT_EQ(QueueOf(late), (Queue{{1, "early"}}));
}

// --- Message numbers at the counter's ends ----------------------------------

struct CounterCase {
  const char* label;
  uint32_t counter;  // the station's counter before three blocks arrive
  Queue numbered;    // the numbers those blocks get
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.label; }

class CounterTest : public ReceptionTest,
                    public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, NumbersCountOnModulo2To32) {
  const CounterCase& c = GetParam();
  CStationData* s = Station();
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    s->message_counter = c.counter;
  }
  for (const char* t : {"a", "b", "c"}) link().Deliver(s->connection, t);
  EXPECT_EQ(QueueOf(s), c.numbered);
  EXPECT_EQ(s->message_counter, c.numbered.back().first);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, CounterTest,
    ::testing::Values(
        CounterCase{"Start", 0, {{1, "a"}, {2, "b"}, {3, "c"}}},
        CounterCase{"PastTheSignedLimit",
                    0x7FFFFFFEu,
                    {{0x7FFFFFFFu, "a"}, {0x80000000u, "b"}, {0x80000001u, "c"}}},
        CounterCase{"WrapsToZero",
                    0xFFFFFFFEu,
                    {{0xFFFFFFFFu, "a"}, {0u, "b"}, {1u, "c"}}},
        CounterCase{"FromTheTop", 0xFFFFFFFFu, {{0u, "a"}, {1u, "b"}, {2u, "c"}}}),
    NameAfter(&CounterCase::label));

}  // namespace
}  // namespace test
}  // namespace tcpmsg
