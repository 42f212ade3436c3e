#include <gtest/gtest.h>

#include <ostream>

#include "station/registry.h"
#include "tests/station/station_helpers.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

void* H(uintptr_t n) { return reinterpret_cast<void*>(n); }

class ConnectionTest : public DriverTest {
 protected:
  // A station connected at the current tick with handle h.
  CStationData* Connected(const std::string& name, void* h) {
    std::string host;
    int port = 0;
    SplitStationName(name.c_str(), &host, &port);
    link().ScriptConnect(host, port, h);
    CStationData* s = FindAddStation(name.c_str());
    s->ConnectStation();
    EXPECT_EQ(s->connection, h);
    link().ClearCalls();
    return s;
  }
};

TEST_F(ConnectionTest, ConnectSplitsNameAndStampsActivity) {
  test_clock::Set(5000);
  link().ScriptConnect("10.0.0.7", 4001, H(0x11));
  CStationData* s = FindAddStation("10.0.0.7:4001");
  link().ClearCalls();
  s->ConnectStation();
  EXPECT_EQ(s->connection, H(0x11));
  EXPECT_EQ(s->activity_tick, 5000u);
  EXPECT_EQ(link().calls(), std::vector<std::string>{"Connect 10.0.0.7:4001"});
  EXPECT_TRUE(Traces().empty());
}

TEST_F(ConnectionTest, FallsBackToConnectEx) {
  link().SetConnectDefault(false);
  link().ScriptConnectEx("plc", 4660, H(0x22));
  CStationData* s = FindAddStation("plc");
  link().ClearCalls();
  s->ConnectStation();
  EXPECT_EQ(s->connection, H(0x22));
  EXPECT_EQ(link().calls(),
            (std::vector<std::string>{"Connect plc:4660", "ConnectEx plc:4660"}));
}

TEST_F(ConnectionTest, BothFailingTracesAndKeepsFormerHandleOpen) {
  CStationData* s = Connected("plc:99", H(0x33));
  link().SetConnectDefault(false);
  s->ConnectStation();
  EXPECT_EQ(s->connection, nullptr);
  EXPECT_EQ(Traces(), std::vector<std::string>{"ERROR VEXNETConnectEx(plc, 99)"});
  EXPECT_EQ(link().CallCount("Disconnect"), 0);
}

TEST_F(ConnectionTest, SameHandleAgainKeepsActivityTick) {
  test_clock::Set(2000);
  CStationData* s = Connected("plc", H(0x44));
  test_clock::Set(2500);
  link().ScriptConnect("plc", 4660, H(0x44));
  s->ConnectStation();
  EXPECT_EQ(s->connection, H(0x44));
  EXPECT_EQ(s->activity_tick, 2000u);
}

// A different handle means the connection held before has ended and the
// link library made a new one: its silence starts now, so the watchdog does
// not drop it on the spot for the old connection's quiet time.
TEST_F(ConnectionTest, NewHandleWhileConnectedRestartsActivityTick) {
  Open(1000, 50, 1);  // watchdog 1 s
  test_clock::Set(2000);
  CStationData* s = Connected("plc", H(0x44));
  test_clock::Set(9000);
  link().ScriptConnect("plc", 4660, H(0x45));
  s->ConnectStation();
  EXPECT_EQ(s->connection, H(0x45));
  EXPECT_EQ(s->activity_tick, 9000u);
  EXPECT_EQ(link().CallCount("Connect "), 1);
  EXPECT_EQ(link().CallCount("Disconnect"), 0);  // overwritten, not closed
}

struct WatchdogCase {
  const char* name;
  uint32_t watchdog_ms;
  uint32_t activity;
  uint32_t now;
  bool dropped;
  uint32_t activity_after;
};

void PrintTo(const WatchdogCase& c, std::ostream* os) {
  *os << c.name;
}

class WatchdogTest : public ConnectionTest,
                     public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogTest, IdleSweepDropsOnlyLongerSilence) {
  const WatchdogCase& c = GetParam();
  CStationData* s = Connected("plc", H(0x55));
  s->activity_tick = c.activity;
  test_clock::Set(c.now);
  IdleSweep(c.watchdog_ms);
  EXPECT_EQ(s->connection == nullptr, c.dropped);
  EXPECT_EQ(s->activity_tick, c.activity_after);
  if (c.dropped) {
    EXPECT_EQ(Traces(), std::vector<std::string>{
                            "VEXNETDisconnect " +
                            std::to_string(static_cast<int>(c.now - c.activity))});
    EXPECT_EQ(link().disconnected(), std::vector<void*>{H(0x55)});
  } else {
    EXPECT_TRUE(Traces().empty());
    EXPECT_TRUE(link().disconnected().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogTest,
    ::testing::Values(
        WatchdogCase{"SilentExactlyTheLimitIsKept", 5000, 1000, 6000, false,
                     1000},
        WatchdogCase{"SilentOneMsMoreIsDropped", 5000, 1000, 6001, true, 6001},
        WatchdogCase{"WatchdogOffKeepsEverything", 0, 1000, 900000, false,
                     1000},
        WatchdogCase{"WatchdogOffStillResetsTickAhead", 0, 7000, 6000, false,
                     6000},
        WatchdogCase{"TickAheadIsResetAndKept", 5000, 7000, 6000, false, 6000},
        // Once the counter wraps, silence counts again from the wrap.
        WatchdogCase{"AfterWrapSilenceCountsFromWrap", 5000, 0xFFFFF000u,
                     0x00000100u, false, 0x100u},
        WatchdogCase{"WrapPastTheLimitIsNotSilence", 5000, 0xFFFFFF00u,
                     0xFFFFFF00u + 5001u, false, 0xFFFFFF00u + 5001u},
        // Near the top of the range, before the wrap.
        WatchdogCase{"NearTheTopBeforeWrapIsDropped", 5000, 0xFFFF0000u,
                     0xFFFF0000u + 5001u, true, 0xFFFF0000u + 5001u}),
    NameAfter(&WatchdogCase::name));

TEST_F(ConnectionTest, ConnectAppliesWatchdogToAnOldConnection) {
  Open(1000, 50, 5);
  test_clock::Set(1000);
  CStationData* s = Connected("plc", H(0x66));
  test_clock::Set(6001);
  link().ScriptConnect("plc", 4660, H(0x66));
  s->ConnectStation();
  EXPECT_EQ(s->connection, nullptr);
  EXPECT_EQ(s->activity_tick, 6001u);
  EXPECT_EQ(Traces(), std::vector<std::string>{"VEXNETDisconnect 5001"});
  // The next start connects afresh and restarts the silence count.
  test_clock::Set(6002);
  s->ConnectStation();
  EXPECT_NE(s->connection, nullptr);
  EXPECT_EQ(s->activity_tick, 6002u);
}

TEST_F(ConnectionTest, IdleSweepLeavesOthersAlone) {
  CStationData* silent = Connected("a", H(0x71));
  CStationData* busy = Connected("b", H(0x72));
  CStationData* idle = FindAddStation("c");
  test_clock::Advance(3000);
  busy->activity_tick = test_clock::Now() - 100;
  link().ClearCalls();
  IdleSweep(2000);
  EXPECT_EQ(silent->connection, nullptr);
  EXPECT_EQ(busy->connection, H(0x72));
  EXPECT_EQ(idle->connection, nullptr);
  EXPECT_EQ(link().disconnected(), std::vector<void*>{H(0x71)});
}

TEST_F(ConnectionTest, CloseAllDisconnectsEveryConnectedStationSilently) {
  Connected("a", H(0x81));
  FindAddStation("b");
  Connected("c", H(0x83));
  link().ClearCalls();
  CloseAllStations();
  EXPECT_EQ(link().disconnected(), (std::vector<void*>{H(0x81), H(0x83)}));
  EXPECT_TRUE(Traces().empty());
  link().ClearCalls();
  CloseAllStations();
  EXPECT_TRUE(link().calls().empty());
}

TEST_F(ConnectionTest, CloseKeepsQueueAndCounter) {
  Open();
  CStationData* s = Connected("a", H(0x91));
  link().Deliver(H(0x91), "one");
  CloseAllStations();
  EXPECT_EQ(FindAddStation("a"), s);
  EXPECT_EQ(s->message_counter, 1);
  EXPECT_EQ(QueueOf(s).size(), 1u);
}

// A new connection's first block may arrive before the driver has stored
// the handle it is about to get back. It must still reach the station.
TEST_F(ConnectionTest, BlockDeliveredDuringConnectIsKept) {
  Open();
  link().SetDuringConnect([](void* handle) {
    LinkDouble::Instance().Deliver(handle, "early");
  });
  CStationData* s = FindAddStation("plc");
  s->ConnectStation();
  link().SetDuringConnect(nullptr);
  ASSERT_NE(s->connection, nullptr);
  EXPECT_EQ(QueueOf(s), (std::vector<std::pair<uint32_t, std::string>>{{1, "early"}}));
  for (const std::string& t : Traces()) EXPECT_EQ(t.find("ERROR"), std::string::npos) << t;
}

// Data for a handle that no connect claims is still dropped and traced once
// the connect is over.
TEST_F(ConnectionTest, UnclaimedEarlyBlockIsDroppedAfterConnect) {
  Open();
  link().SetDuringConnect([](void*) {
    LinkDouble::Instance().Deliver(reinterpret_cast<void*>(0xBAD), "stray");
  });
  CStationData* s = FindAddStation("plc");
  s->ConnectStation();
  link().SetDuringConnect(nullptr);
  EXPECT_TRUE(QueueOf(s).empty());
  EXPECT_EQ(Traces().back(), "HandIntsExt ERROR " + Ptr(H(0xBAD)) + " <5>");
}

// plc1 and plc1:4660 name one endpoint and hold one handle. The data goes
// to plc1, registered first; the block is activity for both, so neither
// name's watchdog closes a connection that is talking.
TEST_F(ConnectionTest, SecondNameDoesNotDropATalkingConnection) {
  Open(1000, 50, 5);
  test_clock::Set(1000);
  CStationData* first = FindAddStation("plc1");
  CStationData* second = FindAddStation("plc1:4660");
  first->ConnectStation();
  second->ConnectStation();
  void* shared = first->connection;
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(second->connection, shared);
  link().ClearCalls();

  for (uint32_t t = 2000; t <= 20000; t += 2000) {
    test_clock::Set(t);
    link().Deliver(shared, "tick");
    EXPECT_EQ(second->activity_tick, t);
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      first->RemoveMessage(0);
    }
    test_clock::Set(t + 1999);
    IdleSweep(5000);
    second->ConnectStation();  // the second name's own read start
  }
  EXPECT_EQ(first->connection, shared);
  EXPECT_EQ(second->connection, shared);
  EXPECT_EQ(first->message_counter, 10);
  EXPECT_EQ(second->message_counter, 0);
  EXPECT_EQ(link().CallCount("Disconnect"), 0);

  // Once the connection falls silent it is closed once, for both names.
  test_clock::Set(20000 + 5001);
  IdleSweep(5000);
  EXPECT_EQ(Traces(), std::vector<std::string>{"VEXNETDisconnect 5001"});
  EXPECT_EQ(link().disconnected(), std::vector<void*>{shared});
  EXPECT_EQ(first->connection, nullptr);
  EXPECT_EQ(second->connection, nullptr);
}

// A connection whose messages wait unread is not silent, however long the
// host takes: the host is behind, not the station. Once the host has read
// the backlog, silence counts from that moment.
TEST_F(ConnectionTest, BacklogKeepsTheConnectionUntilReadAndSilent) {
  Open(1000, 50, 2);
  test_clock::Set(1000);
  CStationData* s = FindAddStation("plc");
  s->ConnectStation();
  void* handle = s->connection;
  test_clock::Set(1500);
  for (const char* text : {"one", "two", "three"}) link().Deliver(handle, text);
  link().ClearCalls();

  // Hours without a read: idle sweeps and the station's own read starts.
  for (int hour = 1; hour <= 48; ++hour) {
    test_clock::Set(1500 + static_cast<uint32_t>(hour) * 3600000u);
    IdleSweep(2000);
    s->ConnectStation();
    ASSERT_EQ(s->connection, handle) << "hour " << hour;
  }
  EXPECT_EQ(link().CallCount("Disconnect"), 0);

  // The host reads the backlog slowly; a message still waits each time.
  const uint32_t read_at = test_clock::Now();
  for (int i = 0; i < 3; ++i) {
    test_clock::Advance(3000);
    IdleSweep(2000);
    ASSERT_EQ(s->connection, handle);
    std::lock_guard<std::mutex> lock(RegistryMutex());
    s->RemoveMessage(0);
  }
  const uint32_t caught_up = read_at + 9000;
  test_clock::Set(caught_up + 2000);
  IdleSweep(2000);
  EXPECT_EQ(s->connection, handle);
  test_clock::Set(caught_up + 2001);
  IdleSweep(2000);
  EXPECT_EQ(s->connection, nullptr);
  EXPECT_EQ(Traces(), std::vector<std::string>{"VEXNETDisconnect 2001"});
  EXPECT_EQ(link().disconnected(), std::vector<void*>{handle});
}

// A backlog under the second name of a shared handle protects it too.
TEST_F(ConnectionTest, BacklogOfAnyHolderKeepsTheSharedConnection) {
  Open(1000, 50, 2);
  CStationData* first = Connected("plc1", H(0xA1));
  CStationData* second = Connected("plc1:4660", H(0xA1));
  // The link library handed out the handle while the first name held
  // another one; a block then arrived under the second name.
  link().ScriptConnect("plc1", 4660, H(0xA2));
  first->ConnectStation();
  link().Deliver(H(0xA1), "waiting");
  link().ScriptConnect("plc1", 4660, H(0xA1));
  first->ConnectStation();
  ASSERT_EQ(QueueOf(second).size(), 1u);
  test_clock::Advance(100000);
  IdleSweep(2000);
  EXPECT_EQ(first->connection, H(0xA1));
  EXPECT_EQ(second->connection, H(0xA1));
  EXPECT_EQ(link().CallCount("Disconnect"), 0);
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
