// Statistics: the figures of a LinkService of the test's own (manual clock)
// against a known exchange with a server on 127.0.0.1, the record sizes and
// capacities a caller may pass, and reads that race the I/O thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/allocator.h"
#include "link/link_service.h"
#include "link/stats_record.h"
#include "link/vexlink.h"
#include "tests/link/loopback_server.h"
#include "tests/link/manual_clock.h"
#include "tests/link/poll_until.h"
#include "tests/link/trace_lines.h"

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;

// Checks the statistics a LinkService reports by driving it against loopback servers and comparing
// each figure with what the test itself sent. A process-wide receiver copies every block into
// library memory, so the held figures rise with delivery and fall when the test frees copies.
// Blocks and state changes arrive asynchronously, so tests poll for them before reading figures.
// Time comes from a manual clock that moves only when advanced, which is why millisecond figures
// are compared exactly. One test goes through the exported functions instead of the fixture, and
// the last one reads from several threads at once.
constexpr int kTimeoutMs = 10000;
const char kLoopback[] = "127.0.0.1";

// The receiver keeps a copy of every block in a block of the library's, as
// the driver does with each message's text, until the test frees it.
class Keeper {
 public:
  // One instance for the whole process, because the receiver callback is a plain function with no
  // context argument to carry an object. State therefore outlives a test unless Reset clears it.
  static Keeper& Get() {
    static Keeper keeper;
    return keeper;
  }

  static void VEXLINK_CALL Receive(void* handle, unsigned char* data,
                                   int length) {
    // The copy is made before the byte count below goes up. A test that has seen the expected
    // count can thus rely on the block being allocated already, and read held_texts without
    // further polling.
    void* copy = link::AllocateBlock(length, 1);
    if (copy != nullptr) std::memcpy(copy, data, static_cast<size_t>(length));
    Keeper& self = Get();
    std::lock_guard<std::mutex> lock(self.mu_);
    self.kept_.push_back(copy);
    self.bytes_[handle] += static_cast<size_t>(length);
  }

  size_t BytesFor(void* handle) {
    std::lock_guard<std::mutex> lock(mu_);
    // A handle not seen yet gets an entry of 0, so a test may poll before the first block has
    // arrived.
    return bytes_[handle];
  }

  // Frees the first count blocks kept (all of them when count < 0).
  void Free(int count = -1) {
    // The blocks are taken out under the lock but freed after it is released, so FreeBlock never
    // runs while mu_ is held and Receive is not kept waiting for it.
    std::vector<void*> freed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const size_t n = count < 0 ? kept_.size()
                                 : std::min(kept_.size(), size_t(count));
      // The oldest copies go first. With four kept, Free(3) leaves the fourth; a count above the
      // number kept is cut down to it.
      freed.assign(kept_.begin(), kept_.begin() + static_cast<long>(n));
      kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(n));
    }
    for (void* block : freed) link::FreeBlock(block);
  }

  void Reset() {
    // Free takes mu_ itself and the mutex is not recursive, so it must run before the lock here.
    Free();
    std::lock_guard<std::mutex> lock(mu_);
    bytes_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<void*> kept_;
  std::map<void*, size_t> bytes_;
};

class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override { Keeper::Get().Reset(); }

  void TearDown() override {
    // The service goes before the Keeper is emptied. The other way round, a block delivered in
    // between would leave a copy and a byte count for the next test.
    service_.reset();
    Keeper::Get().Reset();
  }

  void StartService(std::optional<link::BackpressureLimits> limits = {}) {
    link::LinkOptions options;
    options.clock = &clock_;
    options.limits = limits;
    service_ = std::make_unique<link::LinkService>(options);
    ASSERT_TRUE(service_->Init());
    service_->SetTimeout(kTimeoutMs);
    // The receiver is set before any test connects, so the first block of a connection already
    // reaches the Keeper.
    service_->SetReceiver(&Keeper::Receive);
  }

  // Repeats Connect until it yields a handle. It returns 0 when polling ends without one, so
  // callers check the result.
  link::Handle ConnectSoon(int port) {
    link::Handle handle = 0;
    PollUntil([&] {
      handle = service_->Connect(kLoopback, port);
      return handle != 0;
    });
    return handle;
  }

  // The one record of the endpoint on port; size 0 when there is none.
  VexnetStats SnapshotFor(int port) {
    // Zeroed at the start, so an unknown port gives a record with size 0.
    VexnetStats found{};
    for (const VexnetStats& record : service_->StatsSnapshot()) {
      if (record.port == port) found = record;
    }
    return found;
  }

  // The same, and the caller's copy names the same endpoint. The two reads
  // are not one instant, so only what names the endpoint must agree;
  // polling while blocks arrive uses SnapshotFor.
  VexnetStats StatsFor(int port) {
    const VexnetStats found = SnapshotFor(port);
    VexnetStats records[8];
    // The return value is the number of endpoints, which may exceed the capacity passed, hence the
    // second bound of 8 in the loop.
    const int count = service_->GetStats(records, sizeof records[0], 8);
    for (int i = 0; i < count && i < 8; ++i) {
      if (records[i].port == port) {
        EXPECT_STREQ(found.host, records[i].host)
            << "GetStats and StatsSnapshot differ";
        EXPECT_EQ(found.size, records[i].size);
      }
    }
    return found;
  }

  VexnetStats WaitForState(int port, int state) {
    VexnetStats record{};
    PollUntil([&] {
      record = SnapshotFor(port);
      return record.state == state;
    });
    // On success the record is read again through StatsFor, which also compares the two ways of
    // reading. If the state never came, the last snapshot is returned, so the caller's check shows
    // the state it was stuck in.
    return record.state == state ? StatsFor(port) : record;
  }

  ManualClock clock_;  // outlives the service
  // Declared before service_, so the sink is in place before the service exists and is taken away
  // only after it has gone.
  TraceLines trace_;
  std::unique_ptr<link::LinkService> service_;
};

TEST_F(StatsTest, FiguresFollowAKnownExchange) {
  StartService();
  LoopbackServer server;
  const link::Handle handle = ConnectSoon(server.port());
  ASSERT_NE(0u, handle);
  ASSERT_TRUE(server.WaitForClients(1));

  VexnetStats record = StatsFor(server.port());
  EXPECT_EQ(static_cast<int>(sizeof(VexnetStats)), record.size);
  EXPECT_STREQ(kLoopback, record.host);
  EXPECT_EQ(handle, record.handle);
  EXPECT_EQ(VEXNET_STATE_CONNECTED, record.state);
  EXPECT_EQ(VEXNET_FRAMING_BLOCKS, record.framing);
  EXPECT_EQ(1u, record.connects);
  EXPECT_EQ(0u, record.blocks);
  // Here -1 means there is none: no block has come and no try is pending. It differs from 0, which
  // further down means a block just now or a try that is due.
  EXPECT_EQ(-1, record.last_block_ms);
  EXPECT_EQ(-1, record.next_try_ms);
  EXPECT_STREQ("", record.reason);

  // One send at a time, each read before the next: one block each.
  const std::string texts[] = {"PUMP ON", "T=21.5", "LEVEL 80%", "X"};
  size_t sent = 0;
  for (const std::string& text : texts) {
    ASSERT_TRUE(server.Send(0, text));
    // The running total is 7, 13, 22 and then 23 bytes. Waiting for each total matters because TCP
    // keeps no message boundaries, and two sends read together would count as one block.
    sent += text.size();
    ASSERT_TRUE(PollUntil([&] {
      return Keeper::Get().BytesFor(reinterpret_cast<void*>(handle)) == sent;
    }));
  }
  // The clock has stood still since the connect, so the time in the state and the time since the
  // last block both become exactly 1500.
  clock_.Advance(milliseconds(1500));
  record = StatsFor(server.port());
  EXPECT_EQ(4u, record.blocks);
  EXPECT_EQ(sent, record.bytes);
  EXPECT_EQ(4u, record.held_texts);
  EXPECT_EQ(sent, record.held_bytes);
  EXPECT_GE(record.held_cost, record.held_bytes);
  EXPECT_EQ(1500, record.last_block_ms);
  EXPECT_EQ(1500, record.state_ms);
  EXPECT_EQ(VEXNET_STATE_CONNECTED, record.state);

  Keeper::Get().Free(3);  // the host reads three messages
  record = StatsFor(server.port());
  EXPECT_EQ(1u, record.held_texts);
  // Only "X" is left of the 23 bytes, so one text and one byte are held.
  EXPECT_EQ(texts[3].size(), record.held_bytes);

  // The peer goes: ended, its reason, nothing to wait for before the next
  // try; what the host holds still counts.
  server.CloseClient(0);
  record = WaitForState(server.port(), VEXNET_STATE_ENDED);
  EXPECT_EQ(VEXNET_STATE_ENDED, record.state);
  EXPECT_STREQ("closed by peer", record.reason);
  EXPECT_EQ(0u, record.handle);
  EXPECT_EQ(0, record.next_try_ms);
  // The time in a state starts again at each change: 0 here, not the 1500 reached while connected.
  EXPECT_EQ(0, record.state_ms);
  EXPECT_EQ(1u, record.held_texts);

  // A new connection: counters go on, the held text of the first too.
  const link::Handle again = ConnectSoon(server.port());
  ASSERT_NE(0u, again);
  EXPECT_NE(handle, again);
  // The server counts clients it has accepted, closed ones included, so the second connection is
  // client 1.
  ASSERT_TRUE(server.WaitForClients(2));
  ASSERT_TRUE(server.Send(1, "AGAIN"));
  ASSERT_TRUE(PollUntil([&] {
    return Keeper::Get().BytesFor(reinterpret_cast<void*>(again)) == 5;
  }));
  record = StatsFor(server.port());
  EXPECT_EQ(again, record.handle);
  EXPECT_EQ(VEXNET_STATE_CONNECTED, record.state);
  EXPECT_EQ(2u, record.connects);
  EXPECT_EQ(5u, record.blocks);
  // The Keeper counts per handle and starts again at 5, while the endpoint's total goes on: 23 + 5
  // = 28 bytes in 5 blocks.
  EXPECT_EQ(sent + 5, record.bytes);
  EXPECT_EQ(2u, record.held_texts);
  EXPECT_EQ(texts[3].size() + 5, record.held_bytes);
  EXPECT_EQ(0, record.last_block_ms);

  // Disconnected by the caller.
  EXPECT_TRUE(service_->Disconnect(again));
  // Read once without polling: the ended state must be visible as soon as Disconnect returns.
  record = StatsFor(server.port());
  EXPECT_EQ(VEXNET_STATE_ENDED, record.state);
  EXPECT_STREQ("disconnected", record.reason);
}

TEST_F(StatsTest, RefusedConnectShowsItsReasonAndNextTry) {
  StartService();
  const std::uint16_t port = LoopbackServer::UnusedPort();
  EXPECT_EQ(0u, service_->Connect(kLoopback, port));
  const std::string line = trace_.WaitFor(
      "vexlink connect " + std::string(kLoopback) + ":" + std::to_string(port) +
      " failed (refused), next try in ");
  ASSERT_FALSE(line.empty());
  // The wait is taken from the trace line rather than assumed. The offset 4 skips " in ", and
  // stoll stops at the first character that is not a digit.
  const long long traced_ms =
      std::stoll(line.substr(line.rfind(" in ") + 4));

  VexnetStats record = WaitForState(port, VEXNET_STATE_RETRYING);
  EXPECT_EQ(VEXNET_STATE_RETRYING, record.state);
  EXPECT_STREQ("refused", record.reason);
  EXPECT_EQ(0u, record.handle);
  EXPECT_EQ(0u, record.connects);
  EXPECT_EQ(traced_ms, record.next_try_ms);
  EXPECT_EQ(0, record.state_ms);

  clock_.Advance(milliseconds(100));
  record = StatsFor(port);
  EXPECT_EQ(traced_ms - 100, record.next_try_ms);
  EXPECT_EQ(100, record.state_ms);
  // Together with the 100 ms before, this goes 100 ms past the due time. The figure must stay at 0
  // and not turn negative, since -1 means no try is pending.
  clock_.Advance(milliseconds(traced_ms));
  EXPECT_EQ(0, StatsFor(port).next_try_ms);  // due at the next connect
}

TEST_F(StatsTest, ConnectionOverItsLimitIsPausedUntilTheHostReads) {
  link::BackpressureLimits limits;
  // Going over the limit is what pauses: with two blocks held the third is still delivered, and
  // three held against a limit of 2 stops the reading.
  limits.max_blocks = 2;
  StartService(limits);
  LoopbackServer server;
  const link::Handle handle = ConnectSoon(server.port());
  ASSERT_NE(0u, handle);
  ASSERT_TRUE(server.WaitForClients(1));
  size_t sent = 0;
  for (const char* text : {"A", "BB", "CCC"}) {
    ASSERT_TRUE(server.Send(0, text));
    sent += std::strlen(text);
    ASSERT_TRUE(PollUntil([&] {
      return Keeper::Get().BytesFor(reinterpret_cast<void*>(handle)) == sent;
    }));
  }
  VexnetStats record = WaitForState(server.port(), VEXNET_STATE_PAUSED);
  EXPECT_EQ(VEXNET_STATE_PAUSED, record.state);
  EXPECT_EQ(handle, record.handle);
  EXPECT_EQ(3u, record.held_texts);
  clock_.Advance(milliseconds(700));
  EXPECT_EQ(700, StatsFor(server.port()).state_ms);

  Keeper::Get().Free();
  // Freeing brings the held count back under the limit, but reading resumes some time later, so
  // the state is polled for.
  record = WaitForState(server.port(), VEXNET_STATE_CONNECTED);
  EXPECT_EQ(VEXNET_STATE_CONNECTED, record.state);
  EXPECT_EQ(0u, record.held_texts);
}

// --- What a caller passes ----------------------------------------------------

TEST_F(StatsTest, WritesTheWholeFieldsThatFitTheCallersRecordSize) {
  StartService();
  LoopbackServer first;
  LoopbackServer second;
  ASSERT_NE(0u, ConnectSoon(first.port()));
  ASSERT_NE(0u, ConnectSoon(second.port()));
  // No block arrives and the clock does not move after this, so the snapshot can be compared byte
  // for byte with each later GetStats.
  const std::vector<VexnetStats> whole = service_->StatsSnapshot();
  ASSERT_EQ(2u, whole.size());

  struct Case {
    int record_size;
    int filled;
  };
  // A field is written whole or not at all. A size of 23 fills 20 because the next field ends at
  // 24, 159 fills only 96 because the next ends at 160, and 500 stops at 416, where the record
  // ends.
  const Case cases[] = {
      {8, 8},     {12, 8},    {16, 16},   {23, 20},  {24, 24},
      {95, 88},   {96, 96},   {159, 96},  {160, 160}, {415, 160},
      {416, 416}, {500, 416},
  };
  const unsigned char kUntouched = 0xA5;
  for (const Case& c : cases) {
    SCOPED_TRACE("record_size " + std::to_string(c.record_size));
    EXPECT_EQ(c.filled, link::StatsBytesThatFit(c.record_size));
    // Room for three records with two endpoints, so the third shows that nothing is written past
    // the count.
    std::vector<unsigned char> buffer(static_cast<size_t>(c.record_size) * 3,
                                      kUntouched);
    ASSERT_EQ(2, service_->GetStats(buffer.data(), c.record_size, 3));
    for (int i = 0; i < 3; ++i) {
      const unsigned char* record =
          buffer.data() + static_cast<size_t>(i) * c.record_size;
      if (i == 2) {  // beyond the count: left alone
        for (int b = 0; b < c.record_size; ++b) {
          ASSERT_EQ(kUntouched, record[b]);
        }
        continue;
      }
      int size = 0;
      // Records lie record_size bytes apart, and a step such as 23 leaves them unaligned, so the
      // size is copied out rather than read through a pointer.
      std::memcpy(&size, record, sizeof size);
      // The size field tells the bytes filled, not the full record size, so it differs from the
      // snapshot's and the comparison below starts at byte 4.
      EXPECT_EQ(c.filled, size);
      // Every endpoint once, in the order of the snapshot.
      EXPECT_EQ(0, std::memcmp(record + 4,
                               reinterpret_cast<const unsigned char*>(&whole[i]) + 4,
                               static_cast<size_t>(c.filled) - 4));
      for (int b = c.filled; b < c.record_size; ++b) {
        ASSERT_EQ(kUntouched, record[b]) << "byte " << b;
      }
    }
  }
}

TEST_F(StatsTest, CapacityBoundsTheRecordsFilled) {
  StartService();
  LoopbackServer first;
  LoopbackServer second;
  ASSERT_NE(0u, ConnectSoon(first.port()));
  ASSERT_NE(0u, ConnectSoon(second.port()));
  const int size = static_cast<int>(sizeof(VexnetStats));
  for (const int capacity : {0, 1, 2, 5}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    std::vector<VexnetStats> records(6);
    // -7 marks a record as not filled. With capacity 1 only the first loses it, with 5 the first
    // two do, and the return value is 2 each time.
    for (VexnetStats& record : records) record.size = -7;
    EXPECT_EQ(2, service_->GetStats(capacity == 0 ? nullptr : records.data(),
                                    size, capacity));
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(i < std::min(capacity, 2) ? size : -7, records[i].size)
          << "record " << i;
    }
  }
}

// The exported function, as tools call it: argument checks first, then 0
// while the library does not run.
TEST(StatsExportTest, ChecksArgumentsFirstAndCountsNothingWhileStopped) {
  VexnetStats records[2];
  struct Case {
    void* records;
    int record_size;
    int capacity;
    int expected;
  };
  // A record size of 7 is refused and 8 accepted. A null pointer is allowed only with capacity 0,
  // which asks for the count alone, and even then the record size is checked.
  const Case stopped[] = {
      {nullptr, 416, 1, -1}, {records, 7, 1, -1},   {records, 416, -1, -1},
      {nullptr, 4, 0, -1},   {nullptr, 416, 0, 0},  {records, 416, 2, 0},
      {records, 8, 1, 0},
  };
  for (const Case& c : stopped) {
    SCOPED_TRACE(std::to_string(c.record_size) + " x " +
                 std::to_string(c.capacity));
    EXPECT_EQ(c.expected, VEXNETGetStats(c.records, c.record_size, c.capacity));
  }

  ASSERT_EQ(1, VEXNETInit());
  LoopbackServer server;
  void* handle = nullptr;
  PollUntil([&] {
    handle = VEXNETConnect(kLoopback, server.port());
    return handle != nullptr;
  });
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(1, VEXNETGetStats(nullptr, 416, 0));
  EXPECT_EQ(-1, VEXNETGetStats(nullptr, 416, 1));
  ASSERT_EQ(1, VEXNETGetStats(records, sizeof records[0], 2));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle), records[0].handle);
  EXPECT_EQ(server.port(), records[0].port);

  ASSERT_EQ(1, VEXNETShutdown());
  EXPECT_EQ(0, VEXNETGetStats(records, sizeof records[0], 2));
  EXPECT_EQ(0, VEXNETGetStats(nullptr, 416, 0));
}

TEST_F(StatsTest, NothingAfterShutdownAndEndpointsForgottenAtTheNextInit) {
  StartService();
  LoopbackServer server;
  ASSERT_NE(0u, ConnectSoon(server.port()));
  EXPECT_EQ(1, service_->GetStats(nullptr, 416, 0));
  ASSERT_TRUE(service_->Shutdown());
  EXPECT_EQ(0, service_->GetStats(nullptr, 416, 0));
  EXPECT_TRUE(service_->StatsSnapshot().empty());
  ASSERT_TRUE(service_->Init());
  // Nothing has connected since this Init, so a count of 1 would mean the endpoint of the earlier
  // run had been carried over.
  EXPECT_EQ(0, service_->GetStats(nullptr, 416, 0));
}

// --- Reads against the I/O thread -------------------------------------------

// Readers ask all the time while connections come and go and blocks arrive;
// under ThreadSanitizer this shows any figure read without its guard.
TEST_F(StatsTest, ReadsRaceTheIoThreadSafely) {
  StartService();
  LoopbackServer server;
  const std::uint16_t refused = LoopbackServer::UnusedPort();
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      VexnetStats records[4];
      while (!stop.load()) {
        // Four records are enough for the two endpoints of this test, the server's and the refused
        // port's.
        const int count = service_->GetStats(records, sizeof records[0], 4);
        for (int i = 0; i < count && i < 4; ++i) {
          // The range check relies on CONNECTING being the lowest state value and ENDED the
          // highest. A failed assertion leaves only this reader's lambda.
          ASSERT_GE(records[i].state, VEXNET_STATE_CONNECTING);
          ASSERT_LE(records[i].state, VEXNET_STATE_ENDED);
        }
        (void)service_->StatsSnapshot();
        reads.fetch_add(1);
      }
    });
  }
  size_t expected_bytes = 0;
  for (int round = 0; round < 5; ++round) {
    const link::Handle handle = ConnectSoon(server.port());
    ASSERT_NE(0u, handle);
    ASSERT_TRUE(server.WaitForClients(round + 1));
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(server.Send(round, "block " + std::to_string(i)));
      // "block " has 6 characters and the number 1 or 2, so a round adds 10 * 7 + 10 * 8 = 150
      // bytes. Bytes are compared, not blocks, because these sends are not awaited one by one and
      // may be read together.
      expected_bytes += 6 + std::to_string(i).size();
    }
    ASSERT_TRUE(PollUntil(
        [&] { return SnapshotFor(server.port()).bytes == expected_bytes; }));
    Keeper::Get().Free();
    // The result is ignored: the refused connect only adds a second endpoint whose figures change
    // while the readers ask.
    service_->Connect(kLoopback, refused);
    server.CloseClient(round);
    ASSERT_TRUE(PollUntil([&] {
      return SnapshotFor(server.port()).state == VEXNET_STATE_ENDED;
    }));
  }
  // Makes sure the readers really ran before they are stopped, as otherwise the test could pass
  // with hardly any read made.
  ASSERT_TRUE(PollUntil([&] { return reads.load() > 10; }));
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(5u, SnapshotFor(server.port()).connects);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
