// The station simulator's server and feed against real clients on
// 127.0.0.1, on ports the server picks.

#include "tools/station/station_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "tools/station/feed.h"
#include "tools/station/message_source.h"

namespace tcpmsg_tools {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;

// Only a failing test waits this long; the waits end as soon as what they wait for has happened.
constexpr milliseconds kPatience(5000);

// A blocking-style client whose every read has a deadline.
class TestClient {
 public:
  explicit TestClient(uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // What arrives until n bytes are in, the peer closes, or the deadline.
  std::string Read(size_t n, milliseconds timeout = kPatience) {
    // The handler below holds references to got, buffer and next, so no read may still be pending
    // when this method returns.
    std::string got;
    char buffer[512];
    std::function<void()> next = [&] {
      socket_.async_read_some(asio::buffer(buffer),
                              [&](const std::error_code& error, size_t k) {
                                if (error) {
                                  // Only an orderly end of the stream counts as closed; a reset or
                                  // the cancel below leaves this false.
                                  closed_ = error == asio::error::eof;
                                  return;
                                }
                                got.append(buffer, k);
                                // One read takes up to 512 bytes whatever n is, so the result can
                                // be longer than asked: Read(3) may return five bytes.
                                if (got.size() < n) next();
                              });
    };
    next();
    // An io_context that ran out of work stays stopped until it is restarted; without this a
    // second Read on the same client would return at once with nothing.
    io_.restart();
    io_.run_for(timeout);
    // Still not stopped means the deadline passed with a read pending. It is cancelled and its
    // handler run to the end here, because it refers to locals that are about to go.
    if (!io_.stopped()) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }

  bool closed() const { return closed_; }

  void Close() {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool closed_ = false;
};

// Polls every millisecond and returns false after kPatience. The condition is tested before the
// clock, so one that already holds succeeds without a sleep.
bool WaitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

class StationServerTest : public ::testing::Test {
 protected:
  // The log function can run while a test is reading the lines, so both it and Log() take mu_, and
  // Log() hands out a copy.
  StationServerTest()
      : server_([this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mu_);
          log_.push_back(line);
        }) {}

  void SetUp() override {
    std::string error;
    // Port 0 lets the system choose a free port, so port() has to give the real number for the
    // clients to connect to.
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, &error)) << error;
    ASSERT_NE(server_.port(), 0);
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

  // Keep server_ last: members are destroyed in reverse order, so the mutex and the lines its log
  // function uses outlive it.
  std::mutex mu_;
  std::vector<std::string> log_;
  StationServer server_;
};

TEST_F(StationServerTest, BroadcastReachesEveryClientInOrder) {
  TestClient a(server_.port());
  TestClient b(server_.port());
  // A connect can succeed before the server has taken the client in. Without this wait the first
  // broadcast could miss one of them.
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 2; }));

  EXPECT_EQ(server_.Broadcast("m1"), 2u);
  server_.Broadcast("m2");
  server_.Broadcast("m3");
  EXPECT_EQ(a.Read(6), "m1m2m3");
  EXPECT_EQ(b.Read(6), "m1m2m3");
}

TEST_F(StationServerTest, LateClientGetsOnlyLaterMessages) {
  TestClient early(server_.port());
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
  server_.Broadcast("before");
  // Reading "before" here empties the early client's stream, so that its next read holds "after"
  // alone.
  EXPECT_EQ(early.Read(6), "before");

  TestClient late(server_.port());
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 2; }));
  server_.Broadcast("after");
  EXPECT_EQ(late.Read(5), "after");
  EXPECT_EQ(early.Read(5), "after");
}

TEST_F(StationServerTest, ConnectsAndDisconnectsAreLoggedAndCounted) {
  {
    TestClient client(server_.port());
    ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
    client.Close();
    ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 0; }));
  }
  // The count drops before the line is written: wait for the line too.
  ASSERT_TRUE(WaitFor([&] { return Log().size() >= 2; }));
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].find("client 127.0.0.1:"), 0u) << log[0];
  EXPECT_NE(log[0].find("connected, 1 connected"), std::string::npos);
  EXPECT_NE(log[1].find("disconnected"), std::string::npos) << log[1];
  EXPECT_NE(log[1].find("0 connected"), std::string::npos);
  // The same client, named the same way in both lines.
  EXPECT_EQ(log[0].substr(0, log[0].find(" connected")),
            log[1].substr(0, log[1].find(" disconnected")));
}

TEST_F(StationServerTest, StopClosesTheClients) {
  TestClient client(server_.port());
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
  server_.Stop();
  // Nothing read could also mean a timeout; closed() tells the two apart.
  EXPECT_EQ(client.Read(1), "");
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(server_.ClientCount(), 0u);
  // Broadcasting after Stop is allowed and reports that it reached no client.
  EXPECT_EQ(server_.Broadcast("nobody"), 0u);
}

TEST_F(StationServerTest, BusyPortIsRefusedWithAReason) {
  StationServer second;
  std::string error;
  EXPECT_FALSE(second.Start("127.0.0.1", server_.port(), &error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" +
                       std::to_string(server_.port())),
            std::string::npos)
      << error;
}

TEST_F(StationServerTest, FeedWaitsForAClientBeforeTakingMessages) {
  auto source = NewCounterSource("m{n}", 3);
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  FeedResult result;
  std::thread feed([&] {
    // result is a plain struct written by this thread, so the test reads it only after join().
    // done is the atomic sign that the feed has returned.
    result = RunFeed(&server_, source.get(), 0, [&] { return stop.load(); });
    done.store(true);
  });
  // Had the feed not waited, these would have gone to nobody.
  TestClient client(server_.port());
  EXPECT_EQ(client.Read(6), "m1m2m3");
  // Waiting on done before joining keeps a feed that does not end from hanging the test: the wait
  // gives up after kPatience, and stop then lets the join finish.
  EXPECT_TRUE(WaitFor([&] { return done.load(); }));
  stop.store(true);  // only matters when the feed failed to end by itself
  feed.join();
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.sent, 3u);
}

TEST_F(StationServerTest, FeedStopsOnRequest) {
  auto source = NewCycleSource({"x"}, 0);
  TestClient client(server_.port());
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
  std::atomic<bool> stop{false};
  FeedResult result;
  std::thread feed([&] {
    result = RunFeed(&server_, source.get(), 5, [&] { return stop.load(); });
  });
  // Sends 5 ms apart may arrive joined: three or more, all of them x.
  const std::string got = client.Read(3);
  // The read may bring more than three bytes, so the text is compared with as many x as arrived.
  EXPECT_GE(got.size(), 3u);
  EXPECT_EQ(got, std::string(got.size(), 'x'));
  stop.store(true);
  feed.join();
  // ended tells a source that ran out from a feed that was asked to stop.
  EXPECT_FALSE(result.ended);
  EXPECT_GE(result.sent, 3u);
}

// Endless messages of kSize bytes, each starting with its number in eight
// digits; counts what the feed has taken.
class NumberedSource : public MessageSource {
 public:
  // The fixed size lets the test find message n by arithmetic and turn bytes into a count of
  // messages.
  static constexpr size_t kSize = 1000;

  Fetch Next(std::string* message) override {
    // Counts from 1, and the count is atomic because the test reads it while the feed thread calls
    // Next. Message 7 is "00000007" followed by 992 dots.
    const uint64_t n = ++taken_;
    char number[16];
    std::snprintf(number, sizeof number, "%08llu",
                  static_cast<unsigned long long>(n));
    *message = std::string(number) + std::string(kSize - 8, '.');
    return Fetch::kMessage;
  }

  uint64_t taken() const { return taken_.load(); }

 private:
  std::atomic<uint64_t> taken_{0};
};

TEST_F(StationServerTest, ClientThatStopsReadingPausesTheSourceAndIsKept) {
  TestClient client(server_.port());
  ASSERT_TRUE(WaitFor([&] { return server_.ClientCount() == 1; }));
  NumberedSource source;
  std::atomic<bool> stop{false};
  std::thread feed([&] {
    RunFeed(&server_, &source, 0, [&] { return stop.load(); });
  });

  // The feed takes what the socket and the outbox hold, then waits.
  uint64_t before = 0;
  // The feed counts as paused when nothing was taken for 500 ms and the server reports a backlog.
  // Either sign alone would not do: a busy machine can also hold the feed up for a while, and a
  // backlog may still be draining.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    before = source.taken();
    std::this_thread::sleep_for(milliseconds(500));
    if (source.taken() == before && server_.Backlogged()) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the feed never paused";
  }
  // The outbox alone must have filled before the pause, which gives the lower bound; the socket
  // buffers add an amount that depends on the system.
  EXPECT_GE(before, StationServer::kOutboxBytes / NumberedSource::kSize);
  EXPECT_EQ(server_.ClientCount(), 1u);

  // Everything taken reaches the client, in order, once it reads again.
  stop.store(true);
  // The feed is joined before the count is read, so no further message can be taken while the
  // client catches up.
  feed.join();
  const uint64_t taken = source.taken();
  const std::string got = client.Read(taken * NumberedSource::kSize,
                                      milliseconds(30000));
  ASSERT_EQ(got.size(), taken * NumberedSource::kSize);
  // Message n starts at (n - 1) * 1000, so the third one's digits are at byte 2000.
  for (uint64_t n = 1; n <= taken; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%08llu",
                  static_cast<unsigned long long>(n));
    ASSERT_EQ(got.compare((n - 1) * NumberedSource::kSize, 8, number), 0)
        << "message " << n;
  }
  // The client must have been kept the whole time, not merely be connected at the end.
  for (const std::string& line : Log()) {
    EXPECT_EQ(line.find("disconnected"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tcpmsg_tools
