// The framing "lines" against real sockets on 127.0.0.1: a LinkService of
// the test's own and a receiver that keeps each text in a VEXNETAlloc'd
// block, as the driver does, until the test frees it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/allocator.h"
#include "link/link_service.h"
#include "tests/link/figure.h"
#include "tests/link/loopback_server.h"
#include "tests/link/trace_lines.h"
#include "tests/link/trace_test_util.h"

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;

// Sends bytes from loopback servers through a real LinkService and checks which texts its receiver
// gets, how pausing and the end of a connection affect them, and what Init traces about its
// settings. Start parses the framing, builds the service and registers Texts::Receive; a test then
// connects, sends and waits on Texts until enough has arrived. Deliveries and the test thread
// share Texts under its mutex. Because Texts outlives each test, the fixture resets it before and
// after, and checks at the end that every block taken was freed.
constexpr int kTimeoutMs = 10000;
const char kLoopback[] = "127.0.0.1";

// The texts delivered, in order, for one connection at a time. One per
// process: the receiver is a plain C function.
class Texts {
 public:
  static Texts& Get() {
    static Texts texts;
    return texts;
  }

  void Reset(bool keep) {
    std::lock_guard<std::mutex> lock(mu_);
    for (void* block : kept_) link::FreeBlock(block);
    kept_.clear();
    texts_.clear();
    keep_ = keep;
    most_kept_ = 0;
    ended_seen_.clear();
    // The watched trace belongs to a fixture that is about to go, while this object stays for the
    // next test.
    watch_ = nullptr;
  }

  // While a text arrives, whether trace already holds a line starting with
  // prefix (a delivery after the end's line would be late).
  void Watch(const TraceLines* trace, const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    watch_ = trace;
    prefix_ = prefix;
  }

  // The handle is dropped, so texts of all connections land in one list. A test with two stations
  // has to wait for the first one's texts before the second sends, or their order is open.
  static void VEXLINK_CALL Receive(void* handle, unsigned char* data,
                                   int length) {
    (void)handle;
    Get().Add(data, length);
  }

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  std::size_t most_kept() {
    std::lock_guard<std::mutex> lock(mu_);
    return most_kept_;
  }
  std::vector<bool> ended_seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_seen_;
  }

  // count is the total since the last Reset, not the number still to come. More texts than that
  // also satisfy it, so callers compare the whole list afterwards.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return texts_.size() >= count; });
  }

  // Frees up to count kept texts, oldest first; how many it freed.
  std::size_t Free(std::size_t count) {
    // Blocks are picked under the lock but freed after it is released, so a delivery that needs
    // mu_ is not held up by the freeing. With 3 texts kept, Free(7) frees 3; with none it returns
    // 0, which the pause test takes as a sign to sleep.
    std::vector<void*> freed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      while (!kept_.empty() && freed.size() < count) {
        freed.push_back(kept_.front());
        kept_.pop_front();
      }
    }
    for (void* block : freed) link::FreeBlock(block);  // as a host thread
    return freed.size();
  }

 private:
  // The block only stands for the memory a host would hold; the text itself is copied into texts_.
  // When keep_ is set the block stays allocated until Free or Reset, which is how a test plays a
  // host that does not read. If no block can be had, the text is still recorded.
  void Add(const unsigned char* data, int length) {
    void* block = link::AllocateBlock(length, 1);
    std::lock_guard<std::mutex> lock(mu_);
    texts_.emplace_back(reinterpret_cast<const char*>(data),
                        static_cast<std::size_t>(length));
    if (watch_ != nullptr) ended_seen_.push_back(watch_->Count(prefix_) > 0);
    if (block != nullptr) {
      if (keep_) {
        kept_.push_back(block);
        most_kept_ = std::max(most_kept_, kept_.size());
      } else {
        link::FreeBlock(block);
      }
    }
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::deque<void*> kept_;
  bool keep_ = false;
  std::size_t most_kept_ = 0;
  const TraceLines* watch_ = nullptr;
  std::string prefix_;
  std::vector<bool> ended_seen_;
};

std::string Numbered(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "line %04d", i);
  return text;
}

// count lines, numbered, each ended by LF, sent burst lines per send.
void SendLines(LoopbackServer& server, int count, int burst) {
  // burst must be at least 1, or the loop never moves on. The last send may be shorter: 120 lines
  // in bursts of 50 go out as 50, 50 and 20.
  for (int i = 0; i < count; i += burst) {
    std::string bytes;
    for (int j = i; j < std::min(count, i + burst); ++j) {
      bytes += Numbered(j) + "\n";
    }
    ASSERT_TRUE(server.Send(0, bytes));
  }
}

std::vector<std::string> NumberedLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(Numbered(i));
  return lines;
}

class LinesTest : public ::testing::Test {
 protected:
  void SetUp() override { Texts::Get().Reset(false); }

  void TearDown() override {
    // The service goes first, so that no delivery can add a block between the reset and the
    // comparison of bytes in use.
    service_.reset();
    Texts::Get().Reset(false);
    EXPECT_EQ(in_use_before_, link::BlockBytesInUse()) << "a block leaked";
    if (HasFailure()) {
      for (const std::string& line : trace_.All()) {
        std::fprintf(stderr, "trace: %s\n", line.c_str());
      }
    }
  }

  void Start(const char* framing, link::BackpressureLimits limits = {},
             milliseconds flush = milliseconds(500)) {
    link::LinkOptions options;
    options.limits = limits;
    options.line_flush = flush;
    // Zero puts no cap on the retry delays.
    options.retry_max = milliseconds(0);
    link::FramingRules rules;
    std::string why;
    ASSERT_TRUE(link::FramingRules::Parse(framing, &rules, &why)) << why;
    options.framing = rules;
    service_ = std::make_unique<link::LinkService>(options);
    ASSERT_TRUE(service_->Init());
    service_->SetTimeout(kTimeoutMs);
    service_->SetReceiver(&Texts::Receive);
  }

  // Asks again while Connect gives 0, since the attempt may still be under way, and gives 0 itself
  // when time runs out. client is the index the server will give this connection: for client 0 it
  // waits until the server has seen 1. The check is an EXPECT because an ASSERT cannot be used in
  // a function that returns a value.
  link::Handle Connect(LoopbackServer& server, int client) {
    const auto start = Stopwatch::now();
    link::Handle handle = 0;
    while (handle == 0 && Stopwatch::now() - start < kNoWait * 5) {
      handle = service_->Connect(kLoopback, server.port());
    }
    EXPECT_TRUE(server.WaitForClients(client + 1));
    return handle;
  }

  // Read when the fixture is constructed, before a service exists, so it is the level that
  // TearDown must find again.
  const long long in_use_before_ = link::BlockBytesInUse();
  TraceLines trace_;
  std::unique_ptr<link::LinkService> service_;
};

TEST_F(LinesTest, ThousandLinesInBurstsAreThousandTextsInOrder) {
  Start("lines");
  LoopbackServer server;
  ASSERT_NE(0u, Connect(server, 0));
  SendLines(server, 1000, 50);
  ASSERT_TRUE(Texts::Get().WaitFor(1000));
  EXPECT_EQ(NumberedLines(1000), Texts::Get().texts());
}

TEST_F(LinesTest, WithBlocksTheSameBurstsAreFarFewerTexts) {
  Start("lines:1");  // not this station's port
  LoopbackServer server;
  ASSERT_NE(0u, Connect(server, 0));
  SendLines(server, 1000, 50);
  std::string expected;
  for (const std::string& line : NumberedLines(1000)) expected += line + "\n";
  std::string joined;
  const auto give_up = Stopwatch::now() + std::chrono::seconds(20);
  // How many texts will come is not known here, so the wait is for bytes: 1000 lines of 9
  // characters and an LF make 10000. The joined text is rebuilt from the full list on each pass.
  while (joined.size() < expected.size() && Stopwatch::now() < give_up) {
    joined.clear();
    for (const std::string& text : Texts::Get().texts()) joined += text;
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(expected, joined);
  const std::size_t blocks = Texts::Get().texts().size();
  ::testing::Test::RecordProperty("blocks_for_1000_lines_in_bursts_of_50",
                                  static_cast<int>(blocks));
  // There are 20 sends of 50 lines. The bound of 100 leaves room for TCP to split them, yet is far
  // below one text per line.
  EXPECT_LE(blocks, 100u);
}

// The limits are checked after every line: a read that crosses them leaves
// its rest with the connection, delivered line by line as texts are read.
TEST_F(LinesTest, APausedConnectionDeliversEveryLineInOrderOnResume) {
  link::BackpressureLimits limits;
  // With both byte limits at 0, only the number of unread blocks can pause the connection.
  limits.max_blocks = 100;
  limits.max_bytes = 0;
  limits.max_total_bytes = 0;
  Start("lines", limits);
  // Keeping must be switched on before the first text arrives, or early blocks would be freed and
  // not count as unread.
  Texts::Get().Reset(true);
  LoopbackServer server;
  const link::Handle handle = Connect(server, 0);
  ASSERT_NE(0u, handle);
  SendLines(server, 1000, 50);
  const std::string paused =
      "vexlink connection " + std::to_string(handle) + " paused (";
  EXPECT_FALSE(trace_.WaitFor(paused).empty());
  // Nothing has been freed yet, so the 101st text is the one that crosses the limit of 100: the
  // line is delivered first and the connection pauses after it.
  ASSERT_TRUE(Texts::Get().WaitFor(101));

  // Read as a host does: a few texts at a time until all have come.
  const auto give_up = Stopwatch::now() + std::chrono::seconds(30);
  while (Texts::Get().texts().size() < 1000 && Stopwatch::now() < give_up) {
    if (Texts::Get().Free(7) == 0) std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(NumberedLines(1000), Texts::Get().texts());
  // At most one line beyond the limit, for every read.
  EXPECT_LE(Texts::Get().most_kept(), 101u);
  EXPECT_GE(trace_.Count("vexlink connection " + std::to_string(handle) +
                         " resumed ("),
            1);
  Texts::Get().Free(1000);
}

TEST_F(LinesTest, APromptWithoutLineEndIsFlushedAndEmptyLinesAreNothing) {
  Start("lines", {}, milliseconds(50));
  LoopbackServer server;
  ASSERT_NE(0u, Connect(server, 0));
  // The first four ends enclose only empty lines. "login: " has no end, so nothing but the 50 ms
  // flush can deliver it.
  ASSERT_TRUE(server.Send(0, "\r\n\n\r\r\nlogin: "));
  ASSERT_TRUE(Texts::Get().WaitFor(1));
  // The CR LF ends a line that was already flushed, so it counts as an empty line and gives no
  // third text.
  ASSERT_TRUE(server.Send(0, "\r\nok\n"));
  ASSERT_TRUE(Texts::Get().WaitFor(2));
  EXPECT_EQ((std::vector<std::string>{"login: ", "ok"}), Texts::Get().texts());
}

TEST_F(LinesTest, EachStationGetsTheFramingItsRuleNames) {
  LoopbackServer lines;
  LoopbackServer blocks;
  const std::string rule = "lines:" + std::to_string(lines.port());
  Start(rule.c_str());
  ASSERT_NE(0u, Connect(lines, 0));
  ASSERT_TRUE(lines.Send(0, "a\nb\n"));
  ASSERT_TRUE(Texts::Get().WaitFor(2));
  ASSERT_NE(0u, Connect(blocks, 0));
  ASSERT_TRUE(blocks.Send(0, "c\nd\n"));
  ASSERT_TRUE(Texts::Get().WaitFor(3));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c\nd\n"}),
            Texts::Get().texts());
  // The statistics show each endpoint's framing.
  int seen = 0;
  for (const VexnetStats& record : service_->StatsSnapshot()) {
    if (record.port == lines.port()) {
      EXPECT_EQ(VEXNET_FRAMING_LINES, record.framing);
      ++seen;
    } else if (record.port == blocks.port()) {
      EXPECT_EQ(VEXNET_FRAMING_BLOCKS, record.framing);
      ++seen;
    }
  }
  EXPECT_EQ(2, seen);
}

// A line not yet ended when the connection ends is delivered: before the
// end is traced when the peer ends it, before the call returns when the
// host does.
enum class End { kPeerClose, kPeerReset, kDisconnect, kShutdown };

class LinesEndTest : public LinesTest,
                     public ::testing::WithParamInterface<End> {};

TEST_P(LinesEndTest, TheLineNotYetEndedIsDelivered) {
  Start("lines", {}, milliseconds(900));
  LoopbackServer server;
  const link::Handle handle = Connect(server, 0);
  ASSERT_NE(0u, handle);
  const std::string ended = "vexlink connection " + std::to_string(handle);
  // The " to " matters: the end is traced as "vexlink connection N to host:port ended (...)",
  // while pause and resume lines have other words after the handle. It also keeps handle 1 from
  // matching handle 10.
  Texts::Get().Watch(&trace_, ended + " to ");
  ASSERT_TRUE(server.Send(0, "first\nsecond, not ended"));
  // Shows that the bytes are being read before the connection is ended; a reset can discard data
  // still waiting in the kernel.
  ASSERT_TRUE(Texts::Get().WaitFor(1));
  switch (GetParam()) {
    case End::kPeerClose:
      server.CloseClient(0);
      break;
    case End::kPeerReset:
      server.ResetClient(0);
      break;
    case End::kDisconnect:
      // The flush would come 900 ms later: well after the call.
      ASSERT_TRUE(service_->Disconnect(handle));
      EXPECT_EQ(2u, Texts::Get().texts().size());
      break;
    case End::kShutdown:
      ASSERT_TRUE(service_->Shutdown());
      EXPECT_EQ(2u, Texts::Get().texts().size());
      break;
  }
  ASSERT_TRUE(Texts::Get().WaitFor(2));
  EXPECT_EQ((std::vector<std::string>{"first", "second, not ended"}),
            Texts::Get().texts());
  EXPECT_EQ((std::vector<bool>{false, false}), Texts::Get().ended_seen());
  // Only ends made by the peer are traced, so after Disconnect or Shutdown there is no line to
  // wait for.
  if (GetParam() == End::kPeerClose || GetParam() == End::kPeerReset) {
    EXPECT_FALSE(trace_.WaitFor(ended + " to ").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, LinesEndTest,
                         ::testing::Values(End::kPeerClose, End::kPeerReset,
                                           End::kDisconnect, End::kShutdown));

// --- Settings at Init --------------------------------------------------------

TEST_F(LinesTest, InitTracesTheSettingsAndEachRejectedVariable) {
  struct Case {
    const char* framing;
    const char* flush;
    const char* retry_max;
    std::vector<std::string> lines;
  };
  // Numbers out of range are moved to the nearest bound: a flush of 20 becomes 50 ms and 5000
  // becomes 900 ms, and a retry maximum of 50 becomes 100 ms. Text that is no number is rejected
  // with a line of its own, and the default is used. Rejections come before the settings line, in
  // the order framing, flush, retry maximum.
  const Case cases[] = {
      {nullptr, nullptr, nullptr,
       {"vexlink settings: framing blocks, line flush 500 ms, retry max none"}},
      {"lines:4660,5000-5010", "20", "1500",
       {"vexlink settings: framing lines:4660,5000-5010;blocks, line flush "
        "50 ms, retry max 1500 ms"}},
      {"lines:scale1:4001", "5000", "50",
       {"vexlink settings: framing lines:scale1:4001;blocks, line flush "
        "900 ms, retry max 100 ms"}},
      {"lines:70000", "soon", "fast",
       {"vexlink VEXLINK_FRAMING=\"lines:70000\" rejected (\"70000\" names no "
        "port), using blocks",
        "vexlink VEXLINK_LINE_FLUSH_MS=\"soon\" rejected (not a number), "
        "using 500 ms",
        "vexlink VEXLINK_RETRY_MAX_MS=\"fast\" rejected (not a number), "
        "using the default delays",
        "vexlink settings: framing blocks, line flush 500 ms, retry max "
        "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framing != nullptr ? c.framing : "(unset)");
    SetEnvironment("VEXLINK_FRAMING", c.framing);
    SetEnvironment("VEXLINK_LINE_FLUSH_MS", c.flush);
    SetEnvironment("VEXLINK_RETRY_MAX_MS", c.retry_max);
    // A new collector for each case sees only this service's lines. The service is destroyed
    // before they are compared, so anything it traced while stopping would show up as well.
    TraceLines trace;
    {
      link::LinkService service{link::LinkOptions{}};
      ASSERT_TRUE(service.Init());
    }
    std::vector<std::string> lines;
    for (const std::string& line : trace.All()) {
      if (line.rfind("vexlink", 0) == 0) lines.push_back(line);
    }
    EXPECT_EQ(c.lines, lines);
  }
  // The environment belongs to the whole process, so the variables are unset again for the tests
  // that run later.
  SetEnvironment("VEXLINK_FRAMING", nullptr);
  SetEnvironment("VEXLINK_LINE_FLUSH_MS", nullptr);
  SetEnvironment("VEXLINK_RETRY_MAX_MS", nullptr);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
