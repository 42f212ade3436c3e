// A LinkService of the test's own, built with a scripted resolver and a
// manual clock, against real sockets on 127.0.0.1: connects that never wait
// on the network, retry delays, name lookups, a shutdown that leaves
// hanging lookups behind and one that races an attempt's lookup, and the
// library's own trace lines.
//
// Bounds tell "does not wait" from "waits for the network": the connect
// timeout is 10 s, and a call that must not wait is allowed 1 s.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/link_service.h"
#include "link/module_pin.h"
#include "link/retry_delay.h"
#include "tests/link/loopback_server.h"
#include "tests/link/manual_clock.h"
#include "tests/link/recorder.h"
#include "tests/link/scripted_resolver.h"
#include "tests/link/figure.h"
#include "tests/link/trace_lines.h"

#if !defined(_WIN32)
#include "tests/support/blackhole_listener.h"
#endif
#if defined(__linux__)
#include "tests/support/thread_count.h"
#endif

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;

constexpr int kTimeoutMs = 10000;
const char kLoopback[] = "127.0.0.1";

milliseconds Since(Stopwatch::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Stopwatch::now() - start);
}

std::string Where(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

std::string FailedPrefix(const std::string& host, int port) {
  return "vexlink connect " + Where(host, port) + " failed (";
}

class LinkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Get().Reset();
    StartService();
  }

  void TearDown() override {
    service_.reset();
    resolver_->ReleaseAll();
    EXPECT_TRUE(resolver_->WaitForRunning(0));
    if (HasFailure()) {
      for (const std::string& line : trace_.All()) {
        std::fprintf(stderr, "trace: %s\n", line.c_str());
      }
    }
  }

  void StartService(link::KeepaliveSettings keepalive = {}) {
    link::LinkOptions options;
    options.resolver = resolver_;
    options.clock = &clock_;
    options.keepalive = keepalive;
    options.retry_max = milliseconds(0);
    options.retry_spread = [this] { return spread_.load(); };
    service_ = std::make_unique<link::LinkService>(options);
    ASSERT_TRUE(service_->Init());
    service_->SetTimeout(kTimeoutMs);
    service_->SetReceiver(&RecordBlock);
  }

  link::Handle Connect(const std::string& host, int port) {
    return service_->Connect(host.c_str(), port);
  }

  // Asks until a handle comes, for at most kNoWait.
  link::Handle ConnectSoon(const std::string& host, int port) {
    const auto start = Stopwatch::now();
    for (;;) {
      const link::Handle handle = Connect(host, port);
      if (handle != 0 || Since(start) > kNoWait) return handle;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  // Waits until every connect attempt started so far has finished, so that
  // the clock moves only once the network has answered.
  bool AttemptsSettle() {
    const auto give_up = Stopwatch::now() + std::chrono::seconds(20);
    while (Stopwatch::now() < give_up) {
      const auto counts = service_->attempt_counts();
      if (counts.started == counts.finished) return true;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
  }

  ManualClock clock_;  // outlives the service
  std::atomic<double> spread_{1.0};  // of every retry delay
  std::shared_ptr<ScriptedResolver> resolver_ =
      std::make_shared<ScriptedResolver>();
  TraceLines trace_;
  std::unique_ptr<link::LinkService> service_;
};

// --- A station that never answers ------------------------------------------

#if !defined(_WIN32)

TEST_F(LinkServiceTest, ConnectToBlackholeReturnsAtOnceAndGoesOnInBackground) {
  BlackholeListener blackhole;
  if (!blackhole.ok()) GTEST_SKIP() << "this system answers every connect";

  const auto start = Stopwatch::now();
  EXPECT_EQ(0u, Connect(kLoopback, blackhole.port()));
  const auto first = Stopwatch::now() - start;
  Figure("connect_blackhole", first);
  EXPECT_LT(first, kNoWait);

  // The attempt (10 s) is still under way: no wait, and no second attempt.
  const auto again = Stopwatch::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0u, Connect(kLoopback, blackhole.port()));
  EXPECT_LT(Stopwatch::now() - again, kNoWait);
  EXPECT_EQ(0, trace_.Count("vexlink connect"));
}

TEST_F(LinkServiceTest, BlackholeAttemptEndsAfterTheShortestTimeoutThenWaits) {
  BlackholeListener blackhole;
  if (!blackhole.ok()) GTEST_SKIP() << "this system answers every connect";
  service_->SetTimeout(1);  // raised to the shortest timeout, 250 ms
  const std::string failed = FailedPrefix(kLoopback, blackhole.port());

  const auto start = Stopwatch::now();
  EXPECT_EQ(0u, Connect(kLoopback, blackhole.port()));
  EXPECT_EQ(failed + "timed out), next try in 1000 ms", trace_.WaitFor(failed));
  EXPECT_GE(Since(start), milliseconds(link::kShortestConnectTimeoutMs));


  // Within the retry delay (the clock stands still) every call gives 0 and
  // starts nothing: an attempt would have timed out and been traced by now.
  const auto polling = Stopwatch::now();
  while (Since(polling) < milliseconds(500)) {
    ASSERT_EQ(0u, Connect(kLoopback, blackhole.port()));
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(1, trace_.Count(failed));

  clock_.Advance(link::kNoAnswerFirstDelay);
  EXPECT_EQ(0u, Connect(kLoopback, blackhole.port()));
  EXPECT_EQ(failed + "timed out), next try in 2000 ms",
            trace_.WaitFor(failed, 2));
}

#endif  // !_WIN32

// --- Retry delays ----------------------------------------------------------

TEST_F(LinkServiceTest, RefusedDelaysGrowToTwoSecondsAndALastingConnectionResets) {
  const std::uint16_t port = LoopbackServer::UnusedPort();
  const std::string failed = FailedPrefix(kLoopback, port);
  int failures = 0;
  // Refused until it listens; then connected for span (test clock) and
  // closed by the peer.
  auto refuse = [&](const std::vector<int>& expected_ms) {
    for (const int delay_ms : expected_ms) {
      SCOPED_TRACE(delay_ms);
      EXPECT_EQ(0u, Connect(kLoopback, port));
      ++failures;
      EXPECT_EQ(failed + "refused), next try in " + std::to_string(delay_ms) +
                    " ms",
                trace_.WaitFor(failed, failures));
      // One millisecond short of the delay: still no attempt.
      clock_.Advance(milliseconds(delay_ms - 1));
      EXPECT_EQ(0u, Connect(kLoopback, port));
      clock_.Advance(milliseconds(1));
    }
  };
  auto connect_for = [&](milliseconds span) {
    LoopbackServer server(port);
    const link::Handle handle = ConnectSoon(kLoopback, port);
    ASSERT_NE(0u, handle);
    ASSERT_TRUE(server.WaitForClients(1));
    clock_.Advance(span);
    server.CloseClient(0);
    EXPECT_FALSE(trace_.WaitFor("vexlink connection " + std::to_string(handle) +
                                " to " + Where(kLoopback, port) +
                                " ended (closed by peer)")
                     .empty());
  };

  refuse({250, 500, 1000, 2000, 2000, 2000});
  EXPECT_EQ(failures, trace_.Count(failed));
  // A connection that did not last keeps the count; the next attempt after
  // its end comes at once all the same.
  connect_for(milliseconds(9999));
  refuse({2000});
  connect_for(link::kLastingConnection);
  refuse({250, 500});
}

TEST_F(LinkServiceTest, NoAnswerDelaysGrowToTenSeconds) {
  const std::string failed = FailedPrefix("nowhere", 4660);
  int failures = 0;
  for (const int delay_ms : {1000, 2000, 4000, 8000, 10000, 10000}) {
    SCOPED_TRACE(delay_ms);
    EXPECT_EQ(0u, Connect("nowhere", 4660));
    ++failures;
    EXPECT_EQ(failed + "unresolvable), next try in " +
                  std::to_string(delay_ms) + " ms",
              trace_.WaitFor(failed, failures));
    clock_.Advance(milliseconds(delay_ms - 1));
    EXPECT_EQ(0u, Connect("nowhere", 4660));
    clock_.Advance(milliseconds(1));
  }
  // Every failure was looked up afresh: a remembered failure never
  // outlives the endpoint's own delay.
  EXPECT_EQ(failures, resolver_->calls("nowhere"));
}

TEST_F(LinkServiceTest, DelaysAreSpreadThroughTheSeam) {
  const std::uint16_t port = LoopbackServer::UnusedPort();
  const std::string failed = FailedPrefix(kLoopback, port);
  spread_ = 1.2;
  EXPECT_EQ(0u, Connect(kLoopback, port));
  EXPECT_EQ(failed + "refused), next try in 300 ms", trace_.WaitFor(failed));
  clock_.Advance(milliseconds(300));
  spread_ = 0.8;
  EXPECT_EQ(0u, Connect(kLoopback, port));
  EXPECT_EQ(failed + "refused), next try in 400 ms", trace_.WaitFor(failed, 2));
}

TEST_F(LinkServiceTest, RetryMaxCapsEveryDelay) {
  link::LinkOptions options;
  options.resolver = resolver_;
  options.clock = &clock_;
  options.retry_max = milliseconds(600);
  options.retry_spread = [] { return 1.0; };
  service_ = std::make_unique<link::LinkService>(options);
  ASSERT_TRUE(service_->Init());
  service_->SetTimeout(kTimeoutMs);
  const std::uint16_t port = LoopbackServer::UnusedPort();
  const std::string failed = FailedPrefix(kLoopback, port);
  int failures = 0;
  for (const int delay_ms : {250, 500, 600, 600}) {
    SCOPED_TRACE(delay_ms);
    EXPECT_EQ(0u, Connect(kLoopback, port));
    ++failures;
    EXPECT_EQ(failed + "refused), next try in " + std::to_string(delay_ms) +
                  " ms",
              trace_.WaitFor(failed, failures));
    clock_.Advance(milliseconds(delay_ms));
  }
  EXPECT_EQ(0u, Connect("nowhere", 1));
  EXPECT_EQ(FailedPrefix("nowhere", 1) + "unresolvable), next try in 600 ms",
            trace_.WaitFor(FailedPrefix("nowhere", 1)));
}

// A retry starts in the background and gives 0 at once, even when the
// station has come back and would answer within the wait; the first
// attempt after an end waits as a first attempt does.
TEST_F(LinkServiceTest, ARetryDoesNotWaitButTheFirstAttemptAfterAnEndDoes) {
  const std::uint16_t port = LoopbackServer::UnusedPort();
  EXPECT_EQ(0u, Connect(kLoopback, port));
  ASSERT_TRUE(AttemptsSettle());
  LoopbackServer server(port);
  clock_.Advance(link::kRefusedFirstDelay);
  const auto start = Stopwatch::now();
  EXPECT_EQ(0u, Connect(kLoopback, port));
  // Under way, or on loopback perhaps done already (the I/O thread may run
  // between the two calls): no wait either way.
  Connect(kLoopback, port);
  EXPECT_LT(Since(start), kNoWait);
  ASSERT_TRUE(AttemptsSettle());
  const link::Handle handle = Connect(kLoopback, port);
  ASSERT_NE(0u, handle);
  ASSERT_TRUE(server.WaitForClients(1));

  server.CloseClient(0);
  ASSERT_FALSE(trace_.WaitFor("vexlink connection " + std::to_string(handle) +
                              " to ")
                   .empty());
  // No delay after an end, and this attempt is waited for: on a loaded
  // machine the 50 ms may not be enough, so a few ends are allowed.
  bool waited = false;
  for (int round = 0; round < 5 && !waited; ++round) {
    const link::Handle again = Connect(kLoopback, port);
    waited = again != 0;
    ASSERT_TRUE(AttemptsSettle());
    const link::Handle up = again != 0 ? again : Connect(kLoopback, port);
    ASSERT_NE(0u, up);
    ASSERT_TRUE(server.WaitForClients(round + 2));
    server.CloseClient(round + 1);
    ASSERT_FALSE(trace_.WaitFor("vexlink connection " + std::to_string(up) +
                                " to ")
                     .empty());
  }
  EXPECT_TRUE(waited);
}

TEST_F(LinkServiceTest, BusyLookupsAreRetriedSoonWithoutCountingAFailure) {
  LoopbackServer server;
  for (int i = 0; i < link::kMaxLookups; ++i) {
    const std::string name = "hang" + std::to_string(i);
    resolver_->Hang(name);
    EXPECT_EQ(0u, Connect(name, server.port()));
  }
  ASSERT_TRUE(resolver_->WaitForRunning(link::kMaxLookups));
  const std::string failed = FailedPrefix("busy", server.port());
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(0u, Connect("busy", server.port()));
    EXPECT_EQ(failed + "lookups busy), next try in 250 ms",
              trace_.WaitFor(failed, round));
    clock_.Advance(link::kLookupsBusyDelay);
  }
  // Still the first counted failure once the name is looked up.
  resolver_->ReleaseAll();
  ASSERT_TRUE(resolver_->WaitForRunning(0));
  ASSERT_TRUE(AttemptsSettle());
  EXPECT_EQ(0u, Connect("busy", server.port()));
  EXPECT_EQ(failed + "unresolvable), next try in 1000 ms",
            trace_.WaitFor(failed, 4));
}

// --- How soon a device that comes back is read again -------------------------
//
// A host polls every 100 ms (test clock) a station that is down for a
// minute and then comes back; every delay takes its longest spread. Each
// poll lets the attempt it started finish before the clock moves on.

constexpr milliseconds kPoll{100};

class ComebackTest : public LinkServiceTest {
 protected:
  // Polls host:port until it gives a handle; the test-clock time it took
  // from the moment the station came back (back_after into the polling).
  milliseconds PollUntilRead(const std::string& host, int port,
                             milliseconds back_after,
                             const std::function<void()>& come_back) {
    spread_ = 1.2;
    milliseconds elapsed{0};
    bool back = false;
    for (int polls = 0; polls < 5000; ++polls) {
      if (!back && elapsed >= back_after) {
        come_back();
        back = true;
      }
      const link::Handle handle = Connect(host, port);
      if (!AttemptsSettle()) break;
      if (handle != 0) return elapsed - back_after;
      clock_.Advance(kPoll);
      elapsed += kPoll;
    }
    ADD_FAILURE() << "never read again";
    return milliseconds::max();
  }
};

TEST_F(ComebackTest, ARefusingStationIsReadWithinTwoPointFourSecondsAndTwoPolls) {
  const std::uint16_t port = LoopbackServer::UnusedPort();
  std::unique_ptr<LoopbackServer> server;
  // Every arrival point within a longest delay, so that the worst is seen.
  milliseconds worst{0};
  for (int offset = 0; offset < 2400; offset += 300) {
    SCOPED_TRACE(offset);
    server.reset();
    StartService();
    const milliseconds took =
        PollUntilRead(kLoopback, port, std::chrono::seconds(60) + milliseconds(offset),
                      [&] { server = std::make_unique<LoopbackServer>(port); });
    worst = std::max(worst, took);
  }
  Figure("comeback_refused_worst", worst);
  EXPECT_LE(worst, milliseconds(2400) + 2 * kPoll);
}

TEST_F(ComebackTest, ASilentStationIsReadWithinTwelveSecondsAndTwoPolls) {
  // "Did not answer" by a name that does not resolve until it comes back:
  // the failures are the same kind as a timeout, without its real time.
  LoopbackServer server;
  milliseconds worst{0};
  for (int offset = 0; offset < 12000; offset += 1300) {
    SCOPED_TRACE(offset);
    StartService();
    const std::string name = "device" + std::to_string(offset);
    const milliseconds took =
        PollUntilRead(name, server.port(), std::chrono::seconds(60) + milliseconds(offset),
                      [&] { resolver_->Answer(name); });
    worst = std::max(worst, took);
  }
  Figure("comeback_silent_worst", worst);
  // A timeout would add its connect timeout; a lookup failure has none.
  EXPECT_LE(worst, milliseconds(12000) + 2 * kPoll);
}

TEST_F(LinkServiceTest, EndpointsHaveRetryDelaysOfTheirOwn) {
  const std::uint16_t refused = LoopbackServer::UnusedPort();
  EXPECT_EQ(0u, Connect(kLoopback, refused));
  EXPECT_FALSE(trace_.WaitFor(FailedPrefix(kLoopback, refused)).empty());

  LoopbackServer other;
  EXPECT_NE(0u, ConnectSoon(kLoopback, other.port()));
  // The same port under another host text is another endpoint.
  resolver_->Answer("loop");
  EXPECT_NE(0u, ConnectSoon("loop", other.port()));
  EXPECT_EQ(2, other.SettledClientCount());
}

// --- Name lookups ----------------------------------------------------------

TEST_F(LinkServiceTest, NumericHostConnectsAtOnceWhileLookupHangs) {
  resolver_->Hang("stuck");
  LoopbackServer server;

  auto start = Stopwatch::now();
  EXPECT_EQ(0u, Connect("stuck", server.port()));
  const auto hanging = Stopwatch::now() - start;
  Figure("connect_hanging_lookup", hanging);
  EXPECT_LT(hanging, kNoWait);
  ASSERT_TRUE(resolver_->WaitForRunning(1));

  start = Stopwatch::now();
  EXPECT_NE(0u, ConnectSoon(kLoopback, server.port()));
  const auto numeric = Stopwatch::now() - start;
  Figure("connect_numeric_while_lookup_hangs", numeric);
  EXPECT_LT(numeric, kNoWait);
  EXPECT_EQ(0, resolver_->calls(kLoopback));  // never looked up
}

TEST_F(LinkServiceTest, TwoHangingLookupsDoNotDelayAThirdName) {
  resolver_->Hang("first");
  resolver_->Hang("second");
  resolver_->Answer("third");
  LoopbackServer server;
  EXPECT_EQ(0u, Connect("first", server.port()));
  EXPECT_EQ(0u, Connect("second", server.port()));
  ASSERT_TRUE(resolver_->WaitForRunning(2));

  const auto start = Stopwatch::now();
  EXPECT_NE(0u, ConnectSoon("third", server.port()));
  EXPECT_LT(Since(start), kNoWait);
  EXPECT_EQ(1, server.SettledClientCount());
}

TEST_F(LinkServiceTest, WhenEveryLookupThreadIsBusyAFurtherNameFailsAtOnce) {
  LoopbackServer server;
  for (int i = 0; i < link::kMaxLookups; ++i) {
    const std::string name = "hang" + std::to_string(i);
    resolver_->Hang(name);
    EXPECT_EQ(0u, Connect(name, server.port()));
  }
  ASSERT_TRUE(resolver_->WaitForRunning(link::kMaxLookups));

  resolver_->Answer("ninth");
  const std::string failed = FailedPrefix("ninth", server.port());
  const auto start = Stopwatch::now();
  EXPECT_EQ(0u, Connect("ninth", server.port()));
  EXPECT_LT(Since(start), kNoWait);
  EXPECT_EQ(failed + "lookups busy), next try in 250 ms",
            trace_.WaitFor(failed));
  EXPECT_EQ(0, resolver_->calls("ninth"));

  // Once the hanging lookups have failed (their threads are free), the name
  // is looked up after its retry delay.
  resolver_->ReleaseAll();
  for (int i = 0; i < link::kMaxLookups; ++i) {
    const std::string name = "hang" + std::to_string(i);
    EXPECT_EQ(FailedPrefix(name, server.port()) +
                  "unresolvable), next try in 1000 ms",
              trace_.WaitFor(FailedPrefix(name, server.port())));
  }
  EXPECT_EQ(0u, Connect("ninth", server.port()));  // still within the delay
  clock_.Advance(link::kNoAnswerFirstDelay);
  EXPECT_NE(0u, ConnectSoon("ninth", server.port()));
  EXPECT_EQ(1, resolver_->calls("ninth"));
}

TEST_F(LinkServiceTest, ShutdownReturnsAtOnceWhileLookupHangsAndInitWorksAgain) {
  resolver_->Hang("stuck");
  EXPECT_EQ(0u, Connect("stuck", 4660));
  ASSERT_TRUE(resolver_->WaitForRunning(1));

  auto start = Stopwatch::now();
  EXPECT_TRUE(service_->Shutdown());
  const auto shutdown = Stopwatch::now() - start;
  Figure("shutdown_hanging_lookup", shutdown);
  EXPECT_LT(shutdown, kNoWait);
  EXPECT_EQ(1, resolver_->running());  // left to end by itself

  start = Stopwatch::now();
  ASSERT_TRUE(service_->Init());
  LoopbackServer server;
  EXPECT_NE(0u, ConnectSoon(kLoopback, server.port()));
  EXPECT_LT(Since(start), kNoWait);

  // Ends after the shutdown: its answer goes nowhere.
  resolver_->Release("stuck");
  EXPECT_TRUE(resolver_->WaitForRunning(0));
  EXPECT_EQ(0, trace_.Count(FailedPrefix("stuck", 4660)));
}

TEST_F(LinkServiceTest, LookupEndingAfterTheServiceIsGoneTouchesNothingFreed) {
  resolver_->Hang("stuck");
  resolver_->Answer("stuck");
  EXPECT_EQ(0u, Connect("stuck", 4660));
  ASSERT_TRUE(resolver_->WaitForRunning(1));

  service_.reset();
  // The lookup thread posts nothing now; ASan and TSan watch it end.
  resolver_->Release("stuck");
  EXPECT_TRUE(resolver_->WaitForRunning(0));
  StartService();  // the next test's state, and a fresh start works
  LoopbackServer server;
  EXPECT_NE(0u, ConnectSoon(kLoopback, server.port()));
}

// The I/O thread has found the service running and is about to start an
// attempt's lookup when a Shutdown begins and abandons the lookups. The
// lookup must not start: its thread would post, 300 ms later, into the
// io_context that the Shutdown destroys.
TEST(LinkServiceShutdownTest, NoLookupStartsOnceAShutdownHasBegun) {
  auto resolver = std::make_shared<ScriptedResolver>();
  resolver->Answer("slow", milliseconds(300));
  std::mutex mu;
  std::condition_variable changed;
  bool paused = false, abandoned = false;
  link::LinkOptions options;
  options.resolver = resolver;
  // The I/O thread waits right after its running check until Shutdown has
  // abandoned the lookups (and is about to join it).
  options.on_step = [&](link::LinkStep step) {
    std::unique_lock<std::mutex> lock(mu);
    if (step == link::LinkStep::kAttemptPastRunningCheck) {
      paused = true;
      changed.notify_all();
      changed.wait(lock, [&] { return abandoned; });
    } else if (step == link::LinkStep::kLookupsAbandoned) {
      abandoned = true;
      changed.notify_all();
    }
  };
  auto service = std::make_unique<link::LinkService>(options);
  ASSERT_TRUE(service->Init());
  EXPECT_EQ(0u, service->Connect("slow", 4660));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return paused; }));
  }
  EXPECT_TRUE(service->Shutdown());
  service.reset();

  EXPECT_EQ(0, resolver->calls("slow"));
  // Were one started, it would end here, under the sanitizers' eyes.
  EXPECT_TRUE(resolver->WaitForRunning(0));
  const auto give_up = Stopwatch::now() + std::chrono::seconds(10);
  while (link::PinnedThreadsRunning() != 0 && Stopwatch::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(0, link::PinnedThreadsRunning());
}

TEST_F(LinkServiceTest, AnswersAreRememberedForThirtySeconds) {
  resolver_->Answer("named");
  LoopbackServer server;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const link::Handle handle = ConnectSoon("named", server.port());
    ASSERT_NE(0u, handle);
    ASSERT_TRUE(server.WaitForClients(round + 1));
    server.CloseClient(round);
    EXPECT_FALSE(trace_.WaitFor("vexlink connection " +
                                std::to_string(handle) + " to named:")
                     .empty());
    if (round == 1) clock_.Advance(link::kLookupLifetime);
  }
  // Rounds 0 and 1 share the first answer; round 2 comes 30 s later.
  EXPECT_EQ(2, resolver_->calls("named"));
}

TEST_F(LinkServiceTest, FailedLookupIsRememberedUntilTheRetryDelayEnds) {
  const std::string unresolvable = "unresolvable), next try in 1000 ms";
  EXPECT_EQ(0u, Connect("nowhere", 1000));
  EXPECT_EQ(FailedPrefix("nowhere", 1000) + unresolvable,
            trace_.WaitFor(FailedPrefix("nowhere", 1000)));
  // Another port of the same name fails from memory.
  EXPECT_EQ(0u, Connect("nowhere", 2000));
  EXPECT_EQ(FailedPrefix("nowhere", 2000) + unresolvable,
            trace_.WaitFor(FailedPrefix("nowhere", 2000)));
  EXPECT_EQ(1, resolver_->calls("nowhere"));

  clock_.Advance(link::kNoAnswerFirstDelay);
  EXPECT_EQ(0u, Connect("nowhere", 1000));
  EXPECT_EQ(FailedPrefix("nowhere", 1000) +
                "unresolvable), next try in 2000 ms",
            trace_.WaitFor(FailedPrefix("nowhere", 1000), 2));
  EXPECT_EQ(2, resolver_->calls("nowhere"));
}

// A write's reply limit of 1 ms is also the connect timeout; the attempt
// gets 250 ms all the same. The station answers only after about 100 ms
// (its name takes that long to resolve, on every try: the clock moves past
// the remembered answer between tries). A very busy machine may let a try
// run out of time, so it gets three.
TEST_F(LinkServiceTest, TinyTimeoutStillGivesASlowStationTheShortestTimeout) {
  service_->SetTimeout(1);
  resolver_->Answer("slow", milliseconds(100));
  LoopbackServer server;

  link::Handle handle = 0;
  for (int tries = 1; tries <= 3 && handle == 0; ++tries) {
    const auto start = Stopwatch::now();
    handle = ConnectSoon("slow", server.port());
    const auto elapsed = Stopwatch::now() - start;
    if (handle != 0) {
      Figure("connect_timeout_1ms_station_after_100ms", elapsed);
      EXPECT_GE(elapsed, milliseconds(100));
      EXPECT_EQ(tries, resolver_->calls("slow"));
    }
    clock_.Advance(link::kLookupLifetime);
  }
  EXPECT_NE(0u, handle);
}

TEST_F(LinkServiceTest, LookupOutlastingTheTimeoutIsRememberedForTheNextTry) {
  service_->SetTimeout(1);  // 250 ms, lookup included
  resolver_->Hang("late");
  resolver_->Answer("late");
  LoopbackServer server;
  const std::string failed = FailedPrefix("late", server.port());

  EXPECT_EQ(0u, Connect("late", server.port()));
  EXPECT_EQ(failed + "timed out), next try in 1000 ms", trace_.WaitFor(failed));
  resolver_->Release("late");
  ASSERT_TRUE(resolver_->WaitForRunning(0));

  clock_.Advance(link::kNoAnswerFirstDelay);
  EXPECT_NE(0u, ConnectSoon("late", server.port()));
  EXPECT_EQ(1, resolver_->calls("late"));
}

// --- Connections made in the background ------------------------------------

TEST_F(LinkServiceTest, BackgroundConnectionReadsOnlyOnceItsHandleIsGivenOut) {
  resolver_->Answer("later", milliseconds(100));  // longer than the wait
  LoopbackServer server;
  EXPECT_EQ(0u, Connect("later", server.port()));
  EXPECT_FALSE(trace_.WaitFor("vexlink connected later:").empty());
  ASSERT_TRUE(server.WaitForClients(1));
  ASSERT_TRUE(server.Send(0, "early"));

  // The block waits in the kernel: nobody has the handle yet.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(Recorder::Get().Calls().empty());

  const link::Handle handle = Connect("later", server.port());
  ASSERT_NE(0u, handle);
  void* const given = reinterpret_cast<void*>(handle);
  ASSERT_TRUE(Recorder::Get().WaitForBytes(given, 5));
  EXPECT_EQ("early", Recorder::Get().BytesFor(given));
  EXPECT_EQ("vexlink connected later:" + std::to_string(server.port()) +
                " handle " + std::to_string(handle),
            trace_.WaitFor("vexlink connected later:"));
}

TEST_F(LinkServiceTest, OnlyEndsTheLibraryDidNotAskForAreTraced) {
  LoopbackServer server;
  link::Handle handles[4] = {};
  for (int i = 0; i < 4; ++i) {
    // A connection per host text, all to the same server.
    const std::string host = "h" + std::to_string(i);
    resolver_->Answer(host);
    handles[i] = ConnectSoon(host, server.port());
    ASSERT_NE(0u, handles[i]);
    ASSERT_TRUE(server.WaitForClients(i + 1));
  }
  server.CloseClient(0);
  server.ResetClient(1);
  EXPECT_TRUE(service_->Disconnect(handles[2]));
  EXPECT_TRUE(server.WaitForClientGone(2));

  const std::string port = std::to_string(server.port());
  EXPECT_EQ("vexlink connection " + std::to_string(handles[0]) + " to h0:" +
                port + " ended (closed by peer)",
            trace_.WaitFor("vexlink connection " + std::to_string(handles[0])));
  EXPECT_EQ("vexlink connection " + std::to_string(handles[1]) + " to h1:" +
                port + " ended (reset)",
            trace_.WaitFor("vexlink connection " + std::to_string(handles[1])));
  service_->Shutdown();
  EXPECT_TRUE(server.WaitForClientGone(3));
  EXPECT_EQ(2, trace_.Count("vexlink connection "));
}

#if defined(__linux__)

TEST_F(LinkServiceTest, NoThreadOutlivesShutdownButAHangingLookup) {
  service_->Shutdown();
  LoopbackServer server;
  resolver_->Answer("named");
  const int before = ThreadCount();
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_TRUE(service_->Init());
    EXPECT_NE(0u, ConnectSoon(kLoopback, server.port()));
    EXPECT_NE(0u, ConnectSoon("named", server.port()));  // a lookup thread
    EXPECT_TRUE(service_->Shutdown());
  }
  EXPECT_EQ(before, ThreadCountSettledAt(before));

  resolver_->Hang("stuck");
  ASSERT_TRUE(service_->Init());
  EXPECT_EQ(0u, Connect("stuck", server.port()));
  ASSERT_TRUE(resolver_->WaitForRunning(1));
  EXPECT_TRUE(service_->Shutdown());
  // The lookup, left to end by itself (the joined I/O thread may linger in
  // the list for a moment under emulation).
  EXPECT_EQ(before + 1, ThreadCountSettledAt(before + 1));
  resolver_->Release("stuck");
  EXPECT_EQ(before, ThreadCountSettledAt(before));
  ASSERT_TRUE(service_->Init());  // for TearDown
}

#endif  // __linux__

// --- The library's own trace lines --------------------------------------------

struct OwnLineCase {
  const char* name;
  std::string host;
  std::string line;  // the failure line up to its retry delay
};

void PrintTo(const OwnLineCase& c, std::ostream* os) { *os << c.name; }

class OwnTraceLineTest : public LinkServiceTest,
                         public ::testing::WithParamInterface<OwnLineCase> {};

// Cut after 2999 characters, as the driver cuts its lines: a huge host name
// makes no huge line. Control characters reach the sink as they are; the
// file writer escapes them.
TEST_P(OwnTraceLineTest, IsCutAfter2999Characters) {
  const OwnLineCase& c = GetParam();
  EXPECT_EQ(0u, Connect(c.host, 4660));  // never resolves
  const std::string line =
      trace_.WaitFor("vexlink connect " + c.host.substr(0, 100));
  EXPECT_EQ(c.line, line.substr(0, c.line.size()));
  EXPECT_LE(line.size(), 2999u);
  if (c.line.size() == 2999) {
    EXPECT_EQ(2999u, line.size());
  }
}

const std::string kHugeHost(1 << 20, 'h');
const OwnLineCase kOwnLineCases[] = {
    {"ShortLineWhole", "plc\x01\n",
     "vexlink connect plc\x01\n:4660 failed (unresolvable), next try in "},
    {"MegabyteHostCut", kHugeHost,
     "vexlink connect " + kHugeHost.substr(0, 2999 - 16)},
};

INSTANTIATE_TEST_SUITE_P(
    Hosts, OwnTraceLineTest, ::testing::ValuesIn(kOwnLineCases),
    [](const ::testing::TestParamInfo<OwnLineCase>& info) {
      return std::string(info.param.name);
    });

// --- Races (run under ThreadSanitizer) ---------------------------------------

// Callers connect and disconnect while stations drop their connections and
// lookups end: every block delivered belongs to a handle some caller was
// given, and every caller gets a handle back in the end.
TEST_F(LinkServiceTest, ReconnectsRaceConnectsAndDisconnects) {
  LoopbackServer numeric;
  LoopbackServer named;
  resolver_->Answer("named", milliseconds(20));
  struct Target {
    std::string host;
    int port;
  };
  const Target targets[] = {{kLoopback, numeric.port()}, {"named", named.port()}};

  std::mutex given_mu;
  std::set<void*> given;
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const Target& target = targets[(t + i) % 2];
        const link::Handle handle = Connect(target.host, target.port);
        if (handle != 0) {
          std::lock_guard<std::mutex> lock(given_mu);
          given.insert(reinterpret_cast<void*>(handle));
        }
        if (handle != 0 && t == 2 && i % 7 == 0) service_->Disconnect(handle);
        std::this_thread::sleep_for(milliseconds(1));
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    for (LoopbackServer* server : {&numeric, &named}) {
      const int clients = server->SettledClientCount();
      for (int c = 0; c < clients; ++c) {
        server->Send(c, "x");
        if (round % 3 == 0) server->CloseClient(c);
      }
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();

  for (const Target& target : targets) {
    EXPECT_NE(0u, ConnectSoon(target.host, target.port)) << target.host;
  }
  std::lock_guard<std::mutex> lock(given_mu);
  for (void* handle : Recorder::Get().Calls()) {
    EXPECT_EQ(1u, given.count(handle)) << "a block for a handle never given";
  }
}

TEST_F(LinkServiceTest, ShutdownRacesConnectsInProgress) {
  LoopbackServer server;
  resolver_->Answer("named", milliseconds(30));
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop) {
      Connect(kLoopback, server.port());
      Connect("named", server.port());
    }
  });
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(milliseconds(15));
    const auto start = Stopwatch::now();
    EXPECT_TRUE(service_->Shutdown());
    EXPECT_LT(Since(start), kNoWait);
    ASSERT_TRUE(service_->Init());
  }
  stop = true;
  caller.join();
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
