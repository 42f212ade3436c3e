// The link library against real sockets on 127.0.0.1.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/block_cost.h"
#include "link/vexlink.h"
#include "tests/link/loopback_server.h"
#include "tests/link/poll_until.h"
#include "tests/link/recorder.h"
#include "tests/link/trace_lines.h"
#include "tests/link/trace_test_util.h"

namespace tcpmsg {
namespace test {
namespace {

constexpr int kTestTimeoutMs = 1000;
const char kHost[] = "127.0.0.1";

// Tests on this fixture run between their own Init and Shutdown, and deliveries go to the one
// Recorder shared by the process. It is reset before Init, so that blocks from an earlier test
// cannot satisfy a wait in this one.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Get().Reset();
    ASSERT_EQ(1, VEXNETInit());
    VEXNETSetTimeout(kTestTimeoutMs);
    VEXNETSetReceiver(&RecordBlock);
  }

  void TearDown() override {
    // Tests that have already shut the library down still pass here, because a second Shutdown
    // also returns 1. Receiver and timeout are process-wide settings that would otherwise carry
    // over into the next test.
    EXPECT_EQ(1, VEXNETShutdown());
    VEXNETSetReceiver(nullptr);
    VEXNETSetTimeout(0);
  }
};

TEST_F(LinkTest, DeliversEveryBlockWithItsConnectionsHandle) {
  LoopbackServer server;
  void* const handle = VEXNETConnect(kHost, server.port());
  ASSERT_NE(nullptr, handle);
  ASSERT_TRUE(server.WaitForClients(1));

  ASSERT_TRUE(server.Send(0, "PUMP ON"));
  ASSERT_TRUE(Recorder::Get().WaitForBytes(handle, 7));
  // The length must be given because the first byte is zero: built from the pointer alone, the
  // string would be empty. The four bytes bring the total from 7 to 11.
  ASSERT_TRUE(server.Send(0, std::string("\0\xff|x", 4)));
  ASSERT_TRUE(Recorder::Get().WaitForBytes(handle, 11));

  EXPECT_EQ(std::string("PUMP ON\0\xff|x", 11), Recorder::Get().BytesFor(handle));
  for (void* h : Recorder::Get().Calls()) EXPECT_EQ(handle, h);
}

TEST_F(LinkTest, BlockLargerThanReadBufferArrivesWhole) {
  LoopbackServer server;
  void* const handle = VEXNETConnect(kHost, server.port());
  ASSERT_NE(nullptr, handle);
  ASSERT_TRUE(server.WaitForClients(1));

  // 300 * 1024 is 307200 bytes. The pattern repeats every 251 bytes, and 251 divides no power of
  // two, so a lost, doubled or swapped buffer of such a size shifts the pattern and shows up. A
  // slip of 4096 bytes, for example, moves it by 4096 % 251 = 80 places.
  std::string block(300 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<char>((i * 7) % 251);
  }
  ASSERT_TRUE(server.Send(0, block));
  ASSERT_TRUE(Recorder::Get().WaitForBytes(handle, block.size()));

  EXPECT_TRUE(Recorder::Get().BytesFor(handle) == block);
  EXPECT_GT(Recorder::Get().Calls().size(), 1u);
}

TEST_F(LinkTest, ConnectWhileConnectedGivesSameHandleWithoutNewConnection) {
  LoopbackServer server;
  void* const handle = VEXNETConnect(kHost, server.port());
  ASSERT_NE(nullptr, handle);

  EXPECT_EQ(handle, VEXNETConnect(kHost, server.port()));
  EXPECT_EQ(handle, VEXNETConnectEx(kHost, server.port()));
  EXPECT_EQ(1, VEXNETInit());  // already running: changes nothing
  EXPECT_EQ(handle, VEXNETConnect(kHost, server.port()));
  // A connection still waiting in the accept queue would be missed by a plain count.
  // SettledClientCount first waits until everything queued before it has been accepted, so a
  // surplus connection cannot hide.
  EXPECT_EQ(1, server.SettledClientCount());
}

TEST_F(LinkTest, SimultaneousConnectsShareOneConnection) {
  LoopbackServer server;
  constexpr int kCallers = 4;
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector never reallocates. The results are read after the joins.
  std::vector<void*> handles(kCallers, nullptr);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    // Even callers use VEXNETConnect and odd ones VEXNETConnectEx, so both entry points race each
    // other.
    callers.emplace_back([&handles, &server, i] {
      handles[i] = i % 2 == 0 ? VEXNETConnect(kHost, server.port())
                              : VEXNETConnectEx(kHost, server.port());
    });
  }
  for (std::thread& caller : callers) caller.join();

  ASSERT_NE(nullptr, handles[0]);
  for (void* handle : handles) EXPECT_EQ(handles[0], handle);
  EXPECT_EQ(1, server.SettledClientCount());
}

TEST_F(LinkTest, HostTextIsResolved) {
  LoopbackServer server;
  // The first calls may find the lookup still under way.
  void* handle = nullptr;
  ASSERT_TRUE(PollUntil([&] {
    handle = VEXNETConnectEx("localhost", server.port());
    return handle != nullptr;
  }));
  ASSERT_TRUE(server.WaitForClients(1));
  ASSERT_TRUE(server.Send(0, "hi"));
  EXPECT_TRUE(Recorder::Get().WaitForBytes(handle, 2));
}

TEST_F(LinkTest, ConnectionClosedByPeerIsReplacedByNewOne) {
  LoopbackServer server;
  void* const first = VEXNETConnect(kHost, server.port());
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(server.WaitForClients(1));

  server.CloseClient(0);
  // Starts as first, so the poll ends as soon as a call returns anything else. Until the library
  // notices the close, the old handle may still come back. A null also ends the poll, and the
  // assertion after it catches that.
  void* second = first;
  ASSERT_TRUE(PollUntil([&] {
    second = VEXNETConnect(kHost, server.port());
    return second != first;
  }));

  ASSERT_NE(nullptr, second);
  // The server keeps closed clients in its list: the first one stays client 0, and the replacement
  // is client 1.
  EXPECT_EQ(2, server.SettledClientCount());
  EXPECT_EQ(0, VEXNETDisconnect(first));  // already released
  ASSERT_TRUE(server.Send(1, "again"));
  EXPECT_TRUE(Recorder::Get().WaitForBytes(second, 5));
}

TEST_F(LinkTest, FailedEndpointIsNotTriedAgainWithinRetryDelay) {
  const std::uint16_t port = LoopbackServer::UnusedPort();
  EXPECT_EQ(nullptr, VEXNETConnect(kHost, port));  // refused

  // Something now listens on the refused port, so a null from here on means that the library did
  // not try. The settled count of 0 confirms that no connection was made.
  LoopbackServer late(port);
  EXPECT_EQ(nullptr, VEXNETConnect(kHost, port));
  EXPECT_EQ(nullptr, VEXNETConnectEx(kHost, port));
  EXPECT_EQ(0, late.SettledClientCount());

  // Other endpoints are not held back.
  LoopbackServer other;
  EXPECT_NE(nullptr, VEXNETConnect(kHost, other.port()));

  void* handle = nullptr;
  ASSERT_TRUE(PollUntil([&] {
    handle = VEXNETConnect(kHost, port);
    return handle != nullptr;
  }));
  EXPECT_EQ(1, late.SettledClientCount());
}

TEST_F(LinkTest, BadArgumentsGiveNoHandle) {
  LoopbackServer server;
  struct Case {
    const char* host;
    int port;
  };
  // Valid ports run from 1 to 65535. The bad ones must be refused before any narrowing to 16 bits,
  // where 65536 and INT_MIN would turn into 0 and -1 into the valid port 65535.
  const Case cases[] = {
      {nullptr, server.port()}, {"", server.port()}, {kHost, 0},
      {kHost, -1},              {kHost, 65536},      {kHost, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + ":" +
                 std::to_string(c.port));
    EXPECT_EQ(nullptr, VEXNETConnect(c.host, c.port));
    EXPECT_EQ(nullptr, VEXNETConnectEx(c.host, c.port));
  }
  EXPECT_EQ(0, server.SettledClientCount());
}

TEST_F(LinkTest, DisconnectEndsDeliveryBeforeReturning) {
  LoopbackServer server;
  LoopbackServer flush;
  void* const handle = VEXNETConnect(kHost, server.port());
  ASSERT_NE(nullptr, handle);
  ASSERT_TRUE(server.WaitForClients(1));

  // The server keeps sending while the connection is closed under it.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop && server.Send(0, std::string(512, 'x'))) {
    }
  });
  ASSERT_TRUE(Recorder::Get().WaitForBytes(handle, 1));
  EXPECT_EQ(0, VEXNETDisconnect(reinterpret_cast<void*>(~std::uintptr_t{0})));
  EXPECT_EQ(1, VEXNETDisconnect(handle));
  // Forbidden only after Disconnect has returned: a block delivered while that call is still
  // running is allowed, a later one counts as a late delivery.
  Recorder::Get().Forbid(handle);
  EXPECT_TRUE(server.WaitForClientGone(0));
  stop = true;
  sender.join();

  // A delivery on another connection passes through the I/O thread after
  // anything still queued for the closed one.
  void* const other = VEXNETConnect(kHost, flush.port());
  ASSERT_NE(nullptr, other);
  ASSERT_TRUE(flush.WaitForClients(1));
  ASSERT_TRUE(flush.Send(0, "flush"));
  ASSERT_TRUE(Recorder::Get().WaitForBytes(other, 5));
  EXPECT_EQ(0, Recorder::Get().LateDeliveries());

  EXPECT_EQ(0, VEXNETDisconnect(handle));
  void* const again = VEXNETConnect(kHost, server.port());
  EXPECT_NE(nullptr, again);
  EXPECT_NE(handle, again);
  EXPECT_EQ(2, server.SettledClientCount());
}

TEST_F(LinkTest, ReceiverMayDisconnectItsOwnConnection) {
  LoopbackServer server;
  Recorder::Get().DisconnectOnBlock();
  void* const handle = VEXNETConnect(kHost, server.port());
  ASSERT_NE(nullptr, handle);
  ASSERT_TRUE(server.WaitForClients(1));

  ASSERT_TRUE(server.Send(0, "bye"));
  EXPECT_TRUE(server.WaitForClientGone(0));
  server.Send(0, "more");  // may fail: the connection is gone

  EXPECT_EQ(std::vector<int>{1}, Recorder::Get().WaitForDisconnectResults(1));
  // Exactly one call: the second text, sent after the disconnect, must not be delivered.
  EXPECT_EQ(std::vector<void*>{handle}, Recorder::Get().Calls());
}

TEST_F(LinkTest, ShutdownClosesEveryConnectionAndInitStartsAgain) {
  LoopbackServer a;
  LoopbackServer b;
  void* const handle_a = VEXNETConnect(kHost, a.port());
  void* const handle_b = VEXNETConnect(kHost, b.port());
  ASSERT_NE(nullptr, handle_a);
  ASSERT_NE(nullptr, handle_b);
  EXPECT_NE(handle_a, handle_b);
  ASSERT_TRUE(a.WaitForClients(1));
  ASSERT_TRUE(b.WaitForClients(1));

  EXPECT_EQ(1, VEXNETShutdown());
  EXPECT_TRUE(a.WaitForClientGone(0));
  EXPECT_TRUE(b.WaitForClientGone(0));

  EXPECT_EQ(nullptr, VEXNETConnect(kHost, a.port()));
  EXPECT_EQ(0, VEXNETDisconnect(handle_a));
  EXPECT_EQ(1, VEXNETShutdown());
  EXPECT_EQ(1, a.SettledClientCount());

  ASSERT_EQ(1, VEXNETInit());
  void* const again = VEXNETConnect(kHost, a.port());
  ASSERT_NE(nullptr, again);
  EXPECT_NE(handle_a, again);
  EXPECT_NE(handle_b, again);
  // The closed client of the first run still counts, so the new one makes two and has index 1.
  ASSERT_TRUE(a.WaitForClients(2));
  ASSERT_TRUE(a.Send(1, "back"));
  EXPECT_TRUE(Recorder::Get().WaitForBytes(again, 4));
}

// --- Trace lines ----------------------------------------------------------

// Points the default sink at a fresh file for one test and restores the
// untouched default afterwards.
class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique per test and run: test processes may run side by side.
    path_ = ::testing::TempDir() + "vexlink_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            "_" +
            std::to_string(std::chrono::steady_clock::now()
                               .time_since_epoch()
                               .count()) +
            ".log";
    std::remove(path_.c_str());
  }

  // Sets or clears the variable, then installs the default sink again. That call also gets queued
  // lines written and the old file closed, so the tests read their file only after another call of
  // this method. With a null value, lines are dropped.
  void UseTraceVariable(const char* value) {
    SetEnvironment("VEXLINK_TRACE", value);
    VEXNETSetTraceSink(nullptr, nullptr);  // the default reads it afresh
  }

  void TearDown() override {
    UseTraceVariable(nullptr);
    std::remove(path_.c_str());
  }

  std::string path_;
};

TEST_F(TraceFileTest, DefaultSinkAppendsEscapedLines) {
  { std::ofstream(path_, std::ios::binary) << "earlier\n"; }
  UseTraceVariable(path_.c_str());

  struct Case {
    const char* line;
    const char* written;
  };
  // A line feed is written as \n, and other control characters and 0x7F as \x with two upper-case
  // hex digits. Backslashes and bytes from 0x80 up pass unchanged, valid UTF-8 or not. The third
  // case, for example, turns its tab into \x09, its carriage return into \x0D and its line feed
  // into \n.
  const Case cases[] = {
      {"[ID: 1A2B] NEW STATION 10.0.0.7:4001", "[ID: 1A2B] NEW STATION 10.0.0.7:4001"},
      {"two\nlines", "two\\nlines"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\n"},
      {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
      {"back\\slash \xc3\xb1 \x80", "back\\slash \xc3\xb1 \x80"},
      {"", ""},
  };
  std::string expected = "earlier\n";
  for (const Case& c : cases) {
    EXPECT_EQ(1, VEXNETTrace(c.line));
    expected += std::string(c.written) + "\n";
  }
  EXPECT_EQ(0, VEXNETTrace(nullptr));
  UseTraceVariable(nullptr);  // closes the file

  EXPECT_EQ(expected, ReadFile(path_));
}

TEST_F(TraceFileTest, LinesAreDroppedWithoutVariable) {
  UseTraceVariable(nullptr);
  // The result is 1 even though the line goes nowhere: it does not tell whether anything was
  // written.
  EXPECT_EQ(1, VEXNETTrace("dropped"));
  UseTraceVariable(path_.c_str());
  EXPECT_EQ(1, VEXNETTrace("kept"));
  UseTraceVariable(nullptr);

  EXPECT_EQ("kept\n", ReadFile(path_));
}

TEST_F(TraceFileTest, DashMeansStandardError) {
  UseTraceVariable("-");
  ::testing::internal::CaptureStderr();
  VEXNETTrace("to\x1b stderr");
  UseTraceVariable("-");  // the writer thread writes what it has queued
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("to\\x1B stderr\n", written);
}

TEST_F(TraceFileTest, LinesFromManyThreadsStayWhole) {
  UseTraceVariable(path_.c_str());
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        VEXNETTrace(("thread " + std::to_string(t) + " line " +
                     std::to_string(i)).c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  UseTraceVariable(nullptr);

  std::istringstream lines(ReadFile(path_));
  // Holds the next line number due from each thread. A lost, repeated or swapped line makes the
  // comparison below fail for its thread.
  std::vector<int> next(kThreads, 0);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "thread %d line %d", &t, &i)) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(next[t]++, i) << line;  // each thread's lines in its order
    ++count;
  }
  // 4 * 200 = 800. Lines missing at the end of a thread's run leave no gap in the numbering, so
  // only the total reveals them.
  EXPECT_EQ(kThreads * kLines, count);
}

struct SinkLog {
  std::mutex mu;
  std::vector<std::string> lines;
};

void VEXLINK_CALL CollectLine(const char* line, void* context) {
  auto* log = static_cast<SinkLog*>(context);
  std::lock_guard<std::mutex> lock(log->mu);
  log->lines.push_back(line);
}

TEST_F(TraceFileTest, SinkTakesRawLinesUntilDefaultIsRestored) {
  UseTraceVariable(path_.c_str());
  SinkLog log;
  VEXNETSetTraceSink(&CollectLine, &log);
  EXPECT_EQ(1, VEXNETTrace("raw\nline\x01"));
  // Must come before log goes out of scope, as the library holds a pointer to it. The lines are
  // then read without the mutex, which relies on no CollectLine call being under way once this
  // returns.
  VEXNETSetTraceSink(nullptr, nullptr);
  EXPECT_EQ(1, VEXNETTrace("to file"));
  UseTraceVariable(nullptr);

  EXPECT_EQ(std::vector<std::string>{"raw\nline\x01"}, log.lines);
  EXPECT_EQ("to file\n", ReadFile(path_));
}

// --- Blocks ---------------------------------------------------------------

TEST(LinkAllocTest, RefusesEmptyNegativeAndOversizedRequests) {
  struct Case {
    int count;
    int size;
  };
  // Each factor has to be checked by itself: -5 * -5 is 25, which a test of the product alone
  // would accept. INT_MAX * INT_MAX does not fit into an int.
  const Case cases[] = {{0, 1},  {1, 0},        {-1, 1},      {1, -1},
                        {-5, -5}, {INT_MIN, 1}, {INT_MAX, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size));
    void* block = VEXNETAlloc(c.count, c.size);
    EXPECT_EQ(nullptr, block);
    VEXNETFree(block);
  }
}

TEST(LinkAllocTest, GivesZeroedWritableBlocks) {
  const int sizes[][2] = {{1, 1}, {8, 1}, {3, 16}, {4097, 1}};
  for (const auto& s : sizes) {
    const std::size_t bytes = static_cast<std::size_t>(s[0]) * s[1];
    auto* block = static_cast<unsigned char*>(VEXNETAlloc(s[0], s[1]));
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(std::all_of(block, block + bytes,
                            [](unsigned char b) { return b == 0; }));
    // Writing up to the last byte shows that the whole block is usable. It also leaves non-zero
    // bytes behind, so a later block that reuses this memory passes only if it is cleared again.
    std::fill(block, block + bytes, 0xAB);
    EXPECT_EQ(1, VEXNETFree(block));
  }
  EXPECT_EQ(1, VEXNETFree(nullptr));
}

// --- Texts of deliveries ----------------------------------------------------

// Keeps a VEXNETAlloc'd copy of every block, as the driver does.
std::mutex g_texts_mu;
std::vector<void*> g_texts;

void VEXLINK_CALL KeepText(void*, unsigned char* data, int length) {
  // One byte more than the data, left zero by VEXNETAlloc, ends the text: "one;" takes 5 bytes.
  auto* text = static_cast<unsigned char*>(VEXNETAlloc(length + 1, 1));
  if (text == nullptr) return;
  std::copy(data, data + length, text);
  std::lock_guard<std::mutex> lock(g_texts_mu);
  g_texts.push_back(static_cast<void*>(text));
}

std::size_t KeptTexts() {
  std::lock_guard<std::mutex> lock(g_texts_mu);
  return g_texts.size();
}

// The entry stays in the list, so freeing the same index twice would free the same block twice. An
// index past the end throws.
void* TakeText(std::size_t index) {
  std::lock_guard<std::mutex> lock(g_texts_mu);
  return g_texts.at(index);
}

TEST(LinkFlowTest, LimitReadAtInitAndTextsFreedAfterShutdownAndReinit) {
  VEXNETShutdown();  // the limits are read by the Init that starts the run
  SetEnvironment("VEXLINK_MAX_PENDING_BLOCKS", "1");
  TraceLines trace;
  ASSERT_EQ(1, VEXNETInit());
  // Cleared as soon as Init has read it, so that the second Init below runs without this limit.
  SetEnvironment("VEXLINK_MAX_PENDING_BLOCKS", nullptr);
  VEXNETSetTimeout(kTestTimeoutMs);
  VEXNETSetReceiver(&KeepText);
  {
    std::lock_guard<std::mutex> lock(g_texts_mu);
    g_texts.clear();
  }

  LoopbackServer server;
  void* const handle = VEXNETConnect(kHost, server.port());
  ASSERT_NE(nullptr, handle);
  ASSERT_TRUE(server.WaitForClients(1));
  ASSERT_TRUE(server.Send(0, "one;"));
  // Waits for the first text before the second is sent; sent together, both could arrive as one
  // block and the count would never pass the limit.
  ASSERT_TRUE(PollUntil([] { return KeptTexts() == 1; }));
  ASSERT_TRUE(server.Send(0, "two;"));
  ASSERT_TRUE(PollUntil([] { return KeptTexts() == 2; }));
  const std::string paused =
      "vexlink connection " +
      std::to_string(reinterpret_cast<std::uintptr_t>(handle)) + " paused (";
  // Two texts of 5 bytes, each counted with the per-block overhead.
  const std::string counted = std::to_string(10 + 2 * link::kBlockOverhead);
  // With a limit of 1, the first text is still within it and the second one pauses the connection.
  // Each text takes 4 bytes and its end byte, which gives 2 * 5 = 10.
  EXPECT_EQ(paused + "2 blocks held, 10 bytes, " + counted +
                " counted; total 10 bytes, " + counted + " counted)",
            trace.WaitFor(paused));

  EXPECT_EQ(1, VEXNETShutdown());
  EXPECT_EQ(1, VEXNETFree(TakeText(0)));  // after the shutdown
  ASSERT_EQ(1, VEXNETInit());
  EXPECT_EQ(1, VEXNETFree(TakeText(1)));  // in the next run
  // The connection ended with the shutdown, so freeing its texts must not report it as resumed.
  EXPECT_EQ(0, trace.Count("vexlink connection " +
                           std::to_string(
                               reinterpret_cast<std::uintptr_t>(handle)) +
                           " resumed"));
  EXPECT_EQ(1, VEXNETShutdown());
  VEXNETSetReceiver(nullptr);
  VEXNETSetTimeout(0);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
