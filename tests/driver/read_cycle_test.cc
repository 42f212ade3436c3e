/*
 * Exercises the read cycle: a read start names a station and makes it current, the link double
 * delivers blocks to that station's connection, and a read finish presents the oldest waiting
 * message. The finish takes no station name, so it depends on the start before it. Messages wait
 * in a queue per station and are numbered as they arrive, and the number is part of the text
 * shown. Values are filled with a known byte beforehand, so that the tests see both what is
 * written and what is left alone.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <thread>

#include "station/registry.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

// Not zero, so a terminator written by the driver shows up too, and below 0x80, so it compares
// equal as char and as uint8_t.
constexpr char kUnset = '\x5A';

// A group of values whose bytes all start as kUnset, so every byte the
// driver writes (and every one it must not) shows.
struct Group {
  explicit Group(int n) : values(static_cast<size_t>(n)) {
    // data() may be null for an empty group, which memset must not get.
    if (!values.empty()) {
      std::memset(values.data(), kUnset, values.size() * sizeof(DriverValue));
    }
  }
  // Only for a value that a finish has filled: an untouched area holds no terminator to stop the
  // copy.
  std::string Text(size_t i) const { return values[i].value; }
  // Looks at the whole record, type and host data included, and not just at the text.
  bool Untouched(size_t i) const {
    const char* p = reinterpret_cast<const char*>(&values[i]);
    for (size_t k = 0; k < sizeof(DriverValue); ++k) {
      if (p[k] != kUnset) return false;
    }
    return true;
  }
  std::vector<DriverValue> values;
};

class ReadCycleTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Open();
  }

  // Read start for name; returns the result and leaves the status in status_.
  int Start(const char* name, const char* header = "RX",
            std::vector<const char*> addresses = {}) {
    // Without addresses the count is 0 and data() may be null, so the driver must not read the
    // array then.
    return UDrvReadGroupStart(name, header, addresses.data(),
                              static_cast<int>(addresses.size()), &status_);
  }
  // Reads from whichever station the last accepted Start made current; the group's size is the
  // count passed.
  int Finish(Group* g) {
    return UDrvReadGroupFinish(g->values.data(),
                               static_cast<int>(g->values.size()), &status_);
  }
  // The lookup adds a name it does not know, so call Start first where the test depends on the
  // start creating the station.
  void* HandleOf(const char* name) { return FindAddStation(name)->connection; }

  int status_ = -1;
};

// One message fills every value of the group: both get type 3 and the same text, the number in
// hex, a bar and the delivered text.
TEST_F(ReadCycleTest, TypicalEvent) {
  EXPECT_EQ(Start("10.0.0.7:4001", "RX", {"1", "2"}), 1);
  EXPECT_EQ(status_, 0);
  link().Deliver(HandleOf("10.0.0.7:4001"), "PUMP ON");
  Group g(2);
  EXPECT_EQ(Finish(&g), 1);
  EXPECT_EQ(status_, 0);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(g.values[i].type, 3);
    EXPECT_EQ(g.Text(i), "0001|PUMP ON");
  }
}

// The new station's line carries the record's address, so the test formats the pointer itself with
// %p. Looking the name up after the start finds the same record. Only the first four lines are
// compared; others may follow.
TEST_F(ReadCycleTest, StartTracesHeaderStationAddressesInOrder) {
  link().ClearCalls();
  Start("plc", "RX", {"12H", "7"});
  CStationData* s = FindAddStation("plc");
  char ptr[32];
  snprintf(ptr, sizeof ptr, "%p", static_cast<void*>(s));
  const std::vector<std::string> texts = Traces();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "GetHeader(plc,RX) R:");
  EXPECT_EQ(texts[1], std::string("NEW STATION plc ") + ptr);
  EXPECT_EQ(texts[2], "GetAddress(12H)12H");
  EXPECT_EQ(texts[3], "GetAddress(7)7");
}

// A finish takes one message however many values it fills. The third finds the queue empty and
// answers 0 with status 0, which means no message and no error, and leaves the values as they
// were.
TEST_F(ReadCycleTest, OneMessagePerFinishOldestFirstThenEmpty) {
  Start("plc");
  void* h = HandleOf("plc");
  link().Deliver(h, "older");
  link().Deliver(h, "newer");
  Group g(3);
  EXPECT_EQ(Finish(&g), 1);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(g.Text(i), "0001|older");
  EXPECT_EQ(Finish(&g), 1);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(g.Text(i), "0002|newer");
  Group fresh(3);
  link().ClearCalls();
  EXPECT_EQ(Finish(&fresh), 0);
  EXPECT_EQ(status_, 0);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(fresh.Untouched(i));
  EXPECT_EQ(link().CallCount("Connect "), 1);  // an empty queue reconnects
  // Both delivered texts have been given back to the link's allocator by now.
  EXPECT_EQ(link().live_blocks(), 0);
}

// The read finish frees the text it hands over. A link library may do work
// of its own in that free (ours wakes a connection it paused), so it must not
// run under the registry lock, which every reception needs.
TEST_F(ReadCycleTest, FinishFreesTheTextOutsideTheRegistryLock) {
  Start("plc");
  link().Deliver(HandleOf("plc"), "text");
  int frees = 0;
  int frees_under_lock = 0;
  link().SetOnFree([&] {
    ++frees;
    // Asked from another thread: the freeing thread may not try a mutex it
    // might hold.
    bool locked = false;
    std::thread probe([&] {
      locked = RegistryMutex().try_lock();
      if (locked) RegistryMutex().unlock();
    });
    // Joined inside the callback, so the answer belongs to the moment of the free, and the
    // captured flag outlives the thread that sets it.
    probe.join();
    if (!locked) ++frees_under_lock;
  });
  Group g(1);
  EXPECT_EQ(Finish(&g), 1);
  EXPECT_EQ(g.Text(0), "0001|text");
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(frees_under_lock, 0);
  EXPECT_EQ(link().live_blocks(), 0);
}

// The queue outlives the close, and the finish looks there before it looks at the connection.
// Connecting is set to fail, yet the message arrives with status 0 and without a single link call.
TEST_F(ReadCycleTest, QueuedMessageIsDeliveredWithoutConnecting) {
  Start("plc");
  link().Deliver(HandleOf("plc"), "kept");
  UDrvClose();
  link().SetConnectDefault(false);
  link().ClearCalls();
  Group g(1);
  EXPECT_EQ(Finish(&g), 1);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(g.Text(0), "0001|kept");
  EXPECT_TRUE(link().calls().empty());
  EXPECT_TRUE(Traces().empty());
}

// With no values to fill, the finish still takes a message off the queue and answers 1. "first"
// had number 1, so the next read shows number 2.
TEST_F(ReadCycleTest, CountZeroDropsTheOldestMessage) {
  Start("plc");
  link().Deliver(HandleOf("plc"), "first");
  link().Deliver(HandleOf("plc"), "second");
  Group none(0);
  EXPECT_EQ(UDrvReadGroupFinish(nullptr, 0, &status_), 1);
  EXPECT_EQ(status_, 0);
  Group g(1);
  Finish(&g);
  EXPECT_EQ(g.Text(0), "0002|second");
}

// Unlike a count of zero, a null array with a count of 2 is refused with 0 before the queue is
// touched, so the message keeps its place and number.
TEST_F(ReadCycleTest, NullValuesWithCountKeepTheMessage) {
  Start("plc");
  link().Deliver(HandleOf("plc"), "safe");
  EXPECT_EQ(UDrvReadGroupFinish(nullptr, 2, &status_), 0);
  Group g(1);
  Finish(&g);
  EXPECT_EQ(g.Text(0), "0001|safe");
}

struct PresentationCase {
  uint32_t number;      // of the message presented
  // A std::string carries its length, so a case can have a zero byte in the middle of the text.
  std::string text;
  std::string shown;
};

void PrintTo(const PresentationCase& c, std::ostream* os) {
  *os << "message " << c.number << ", " << c.text.size() << "-byte text";
}

class PresentationTest : public ReadCycleTest,
                         public ::testing::WithParamInterface<PresentationCase> {};

// Sets the station's counter one below the wanted number, since the delivery raises it by one. For
// number 0 the subtraction wraps to FFFFFFFF, which the delivery then wraps back to 0.
TEST_P(PresentationTest, NumberBarTextCutTo80) {
  const PresentationCase& c = GetParam();
  Start("plc");
  CStationData* s = FindAddStation("plc");
  {
    // The inner block releases the lock before Deliver: the reception takes the same mutex, and a
    // std::mutex locked twice by one thread would hang.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    s->message_counter = c.number - 1;
  }
  link().Deliver(s->connection, c.text);
  Group g(1);
  ASSERT_EQ(Finish(&g), 1);
  EXPECT_EQ(g.Text(0), c.shown);
  // Nothing past the terminator is written; bytes 89..95 never are.
  const char* area = g.values[0].value;
  const size_t written = c.shown.size() + 1;
  for (size_t k = written; k < sizeof g.values[0].value; ++k) {
    EXPECT_EQ(area[k], kUnset) << k;
  }
  EXPECT_EQ(g.values[0].host_data[0], static_cast<uint8_t>(kUnset));
}

// The limit of 80 characters covers number and bar as well. "0001|" takes 5 and leaves 75 for the
// text; "10000|" takes 6 and leaves 74. The number has at least four hex digits and grows to
// eight, and the text ends at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresentationTest,
    ::testing::Values(
        PresentationCase{1, "PUMP ON", "0001|PUMP ON"},
        PresentationCase{255, "x", "00FF|x"},
        PresentationCase{65536, "A", "10000|A"},
        PresentationCase{1, std::string(75, 'a'), "0001|" + std::string(75, 'a')},
        PresentationCase{1, std::string(76, 'b'), "0001|" + std::string(75, 'b')},
        PresentationCase{65536, std::string(76, 'c'), "10000|" + std::string(74, 'c')},
        PresentationCase{1, std::string(70000, 'd'), "0001|" + std::string(75, 'd')},
        PresentationCase{1, std::string("AB\0CD", 5), "0001|AB"},
        PresentationCase{1, "", "0001|"},
        PresentationCase{0x7FFFFFFFu, "s", "7FFFFFFF|s"},
        PresentationCase{0x80000000u, "s", "80000000|s"},
        PresentationCase{0xFFFFFFFFu, "y", "FFFFFFFF|y"},
        // The number after FFFFFFFF.
        PresentationCase{0, "z", "0000|z"}),
    [](const ::testing::TestParamInfo<PresentationCase>& info) {
      // googletest needs unique names, so two cases must not share both number and text length.
      return "Number" + std::to_string(info.param.number) + "_Text" +
             std::to_string(info.param.text.size()) + "Bytes";
    });

// The allocation for the text fails during the delivery, yet the message is still numbered and
// queued. The finish answers 1 and shows the number and bar alone.
TEST_F(ReadCycleTest, MessageWithoutTextShowsEmptyText) {
  Start("plc");
  link().FailAllocations(1);
  link().Deliver(HandleOf("plc"), "gone");
  Group g(1);
  EXPECT_EQ(Finish(&g), 1);
  EXPECT_EQ(g.Text(0), "0001|");
}

// With no current station the finish answers 1 with status 10, and there is nothing to connect to,
// so the link sees no call. An empty queue on a connected station answers 0 with status 0 instead.
TEST_F(ReadCycleTest, FinishBeforeAnyStartReportsNotConnected) {
  Group g(2);
  EXPECT_EQ(Finish(&g), 1);
  EXPECT_EQ(status_, 10);
  EXPECT_TRUE(g.Untouched(0));
  EXPECT_TRUE(link().calls().empty());
}

// The header is checked before the station is looked up, so a refused start neither registers
// "other" nor takes the place of "plc" for the next finish.
TEST_F(ReadCycleTest, BadHeaderAddsNothingAndKeepsCurrentStation) {
  Start("plc");
  link().Deliver(HandleOf("plc"), "for plc");
  EXPECT_EQ(Start("other", "XX"), 0);
  EXPECT_EQ(status_, 2);
  EXPECT_EQ(StationCount(), 1u);
  Group g(1);
  EXPECT_EQ(Finish(&g), 1);
  EXPECT_EQ(g.Text(0), "0001|for plc");
}

// The station is registered and made current although connecting failed. That is why the following
// finish can try again, with one Connect and one ConnectEx, and report 10 itself.
TEST_F(ReadCycleTest, UnreachableStationIsAddedAndCurrent) {
  link().SetConnectDefault(false);
  EXPECT_EQ(Start("nowhere"), 0);
  EXPECT_EQ(status_, 10);
  EXPECT_EQ(StationCount(), 1u);
  link().ClearCalls();
  Group g(1);
  EXPECT_EQ(Finish(&g), 1);
  EXPECT_EQ(status_, 10);
  EXPECT_EQ(link().CallCount("Connect "), 1);
  EXPECT_EQ(link().CallCount("ConnectEx "), 1);
}

TEST_F(ReadCycleTest, TxHeaderReadsLikeRx) {
  EXPECT_EQ(Start("plc", "tx"), 1);
  EXPECT_EQ(status_, 0);
}

// A write start connects its own station but leaves the read's current station alone. Both texts
// show 0001 because each station counts its own messages.
TEST_F(ReadCycleTest, WriteBetweenStartAndFinishKeepsTheReadStation) {
  Start("a");
  link().Deliver(HandleOf("a"), "from a");
  int wstatus = -1;
  DriverValue v{};
  UDrvWriteItemStart("b", "TX", "1", &v, &wstatus);
  link().Deliver(HandleOf("b"), "from b");
  Group g(1);
  Finish(&g);
  EXPECT_EQ(g.Text(0), "0001|from a");
  // b's message waits for b's own read.
  Start("b");
  Finish(&g);
  EXPECT_EQ(g.Text(0), "0001|from b");
}

// After 1001 ms of silence against a limit of 1 s, the start reports 10 and does not reconnect in
// the same call; the next start does.
TEST_F(ReadCycleTest, WatchdogInStartReportsNotConnectedThenReconnects) {
  Open(1000, 50, 1);
  Start("plc");
  test_clock::Advance(1001);
  EXPECT_EQ(Start("plc"), 0);
  EXPECT_EQ(status_, 10);
  EXPECT_EQ(Start("plc"), 1);
  EXPECT_EQ(status_, 0);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
