/*
 * Checks station lookup by name, the splitting of a name into host and port, and lookup by
 * connection handle. Fixed cases register and connect stations through the link double, deliver a
 * block and look at whose queue it landed in. A long random run then repeats such steps against
 * the real registry and a plain list searched from the front, and compares the two after steps
 * that may have changed them. Both sides identify a station by its registration position, so
 * names, handles and records must stay in the same order. Reads of queues and indexes in that run
 * hold the registry mutex, which is released before calls that deliver, connect or sweep.
 */
#include "station/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "station/registry_state.h"
#include "tests/station/station_helpers.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/case_name.h"

namespace tcpmsg {
namespace test {
namespace {

using RegistryTest = DriverTest;

// Names match byte for byte. "plc1" and "plc1:4660" stay two records although both split into host
// plc1 and port 4660. Finding a name again returns the same pointer and leaves the count at 3.
TEST_F(RegistryTest, NamesAreExactKeys) {
  CStationData* upper = FindAddStation("PLC1");
  CStationData* lower = FindAddStation("plc1");
  CStationData* with_port = FindAddStation("plc1:4660");
  EXPECT_NE(upper, lower);
  EXPECT_NE(lower, with_port);
  EXPECT_EQ(StationCount(), 3u);
  EXPECT_EQ(FindAddStation("plc1"), lower);
  EXPECT_EQ(StationCount(), 3u);
}

// The number in the found line is the registration position counted from 0, so b, registered
// second, is traced with 1.
TEST_F(RegistryTest, TracesNewThenFoundWithPosition) {
  CStationData* a = FindAddStation("a");
  CStationData* b = FindAddStation("b");
  EXPECT_EQ(FindAddStation("b"), b);
  const std::vector<std::string> expected = {
      "NEW STATION a " + Ptr(a),
      "NEW STATION b " + Ptr(b),
      "FindAddStation b 1, " + Ptr(b),
  };
  EXPECT_EQ(Traces(), expected);
}

// The record keeps the full name, port included. A zero message_counter is what gives the first
// message number 1.
TEST_F(RegistryTest, NewRecordStartsEmpty) {
  CStationData* s = FindAddStation("10.0.0.7:4001");
  EXPECT_EQ(s->name, "10.0.0.7:4001");
  EXPECT_EQ(s->connection, nullptr);
  EXPECT_EQ(s->reception_mark, 0u);
  EXPECT_EQ(s->activity_tick, 0u);
  EXPECT_EQ(s->message_counter, 0);
  EXPECT_EQ(s->receive_count, 0);
  EXPECT_TRUE(s->queue.empty());
}

// Null and "" share one record, so a caller passing null gets a usable station and no second entry
// appears.
TEST_F(RegistryTest, NullNameIsTheEmptyName) {
  CStationData* s = FindAddStation(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FindAddStation(""), s);
}

struct SplitCase {
  const char* label;  // the test's name
  const char* name;
  const char* host;
  int port;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// The port is read as a leading integer after the first colon. No colon gives 4660, while a colon
// with no number behind it gives 0: "a:b:c" leaves "b:c", which has no leading digits.
TEST_P(SplitTest, SplitsAtFirstColon) {
  // Both outputs start with values no case expects, so a split that leaves one unwritten fails,
  // for instance the empty host of ":80" or the default port of "plc1".
  std::string host = "junk";
  int port = -12345;
  SplitStationName(GetParam().name, &host, &port);
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(port, GetParam().port);
}

// Port values are not limited to the TCP range: 99999 and -7 come through as written. Only values
// beyond 32-bit int are clamped; 4294967297 gives INT32_MAX, where wrapping would give 1.
INSTANTIATE_TEST_SUITE_P(
    Names, SplitTest,
    ::testing::Values(
        SplitCase{"HostAlone", "plc1", "plc1", 4660},
        SplitCase{"HostAndPort", "10.0.0.7:4001", "10.0.0.7", 4001},
        SplitCase{"EmptyPort", "10.0.0.7:", "10.0.0.7", 0},
        SplitCase{"DigitsThenLetters", "plc1:12ab", "plc1", 12},
        SplitCase{"EmptyHost", ":80", "", 80},
        SplitCase{"SecondColon", "a:b:c", "a", 0},
        SplitCase{"EmptyName", "", "", 4660},
        SplitCase{"BlankAndMinus", "h: -7", "h", -7},
        SplitCase{"Plus", "h:+99", "h", 99},
        SplitCase{"AboveTheTcpRange", "h:99999", "h", 99999},
        // Saturates as the Windows C runtime's atoi does; 4294967376 wrapped
        // modulo 2^32 would be port 80, a port the tag never named.
        SplitCase{"OverflowSaturates", "h:4294967376", "h", INT32_MAX},
        SplitCase{"LongRunSaturates", "h:4294967297", "h", INT32_MAX},
        SplitCase{"NegativeOverflowSaturates", "h:-4294967376", "h",
                  INT32_MIN},
        SplitCase{"BlanksAndSignKept", "h:\t +2147483647x", "h", INT32_MAX}),
    NameAfter(&SplitCase::label));

// --- The indexes against a plain scan --------------------------------------

void* H(uintptr_t n) { return reinterpret_cast<void*>(n); }

// One step of an index case: register a name, or connect it and have the
// link library answer with handle (0: both connects fail).
struct IndexStep {
  enum Kind { kAdd, kConnect } kind;
  const char* name;
  uintptr_t handle;
};

struct IndexCase {
  const char* label;
  std::vector<IndexStep> steps;
  uintptr_t delivered_on;  // a block arrives on this handle ...
  const char* receiver;    // ... and is queued here (null: dropped, traced)
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.label; }

class IndexTest : public DriverTest,
                  public ::testing::WithParamInterface<IndexCase> {};

// Plays the steps, delivers one block and checks who got it. Among stations sharing a handle the
// lowest registration position wins, whatever the order of connecting.
TEST_P(IndexTest, BlockReachesTheFirstRegisteredHolder) {
  const IndexCase& c = GetParam();
  Open();
  std::map<std::string, CStationData*> records;
  for (const IndexStep& step : c.steps) {
    CStationData* s = FindAddStation(step.name);
    records[step.name] = s;
    // An add step stops here. It fixes the station's position before a later step connects it.
    if (step.kind != IndexStep::kConnect) continue;
    link().ScriptConnect(s->host(), s->port(), H(step.handle));
    // The connection ends up null only if both connects fail, so the second one is scripted to
    // fail too.
    if (step.handle == 0) link().ScriptConnectEx(s->host(), s->port(), nullptr);
    s->ConnectStation();
    ASSERT_EQ(s->connection, H(step.handle)) << step.name;
  }
  // Drops the lines traced by registering and connecting, so the exact trace checks below see the
  // delivery alone.
  link().ClearCalls();
  link().Deliver(H(c.delivered_on), "data");
  // Looks at every record, not just the receiver, so a block that was also queued at a second
  // holder is caught.
  for (const auto& [name, s] : records) {
    const bool receives = c.receiver != nullptr && name == c.receiver;
    EXPECT_EQ(QueueOf(s).size(), receives ? 1u : 0u) << name;
  }
  if (c.receiver == nullptr) {
    EXPECT_EQ(Traces(), std::vector<std::string>{
                            "HandIntsExt ERROR " + Ptr(H(c.delivered_on)) + " <4>"});
  } else {
    EXPECT_TRUE(Traces().empty());
  }
}

using S = IndexStep;
// In the first case "plc1" takes position 0 through its add step, then "plc1:4660" at position 1
// connects first. Both hold 0x10, and the block goes to "plc1". The second case swaps the
// registration order and the receiver swaps with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexTest,
    ::testing::Values(
        IndexCase{"TwoNamesOfOneEndpointFirstRegisteredReceives",
                  {{S::kAdd, "plc1", 0},
                   {S::kConnect, "plc1:4660", 0x10},
                   {S::kConnect, "plc1", 0x10}},
                  0x10, "plc1"},
        IndexCase{"FirstRegisteredReceivesWhicheverConnectedFirst",
                  {{S::kConnect, "plc1:4660", 0x10},
                   {S::kConnect, "plc1", 0x10}},
                  0x10, "plc1:4660"},
        IndexCase{"HandleMovesToAnotherRecordAfterDisconnectAndReconnect",
                  {{S::kConnect, "a", 0x20},
                   {S::kConnect, "a", 0},
                   {S::kConnect, "b", 0x20}},
                  0x20, "b"},
        IndexCase{"HandleOverwrittenWithoutDisconnectIsForgotten",
                  {{S::kConnect, "a", 0x30}, {S::kConnect, "a", 0x31}},
                  0x30, nullptr},
        IndexCase{"OverwritingHandleIsFound",
                  {{S::kConnect, "a", 0x30}, {S::kConnect, "a", 0x31}},
                  0x31, "a"},
        IndexCase{"SecondHolderReceivesOnceTheFirstLetsGo",
                  {{S::kConnect, "a", 0x40},
                   {S::kConnect, "b", 0x40},
                   {S::kConnect, "a", 0x41}},
                  0x40, "b"},
        IndexCase{"UnknownHandleIsDropped", {{S::kConnect, "a", 0x50}}, 0x51,
                  nullptr},
        IndexCase{"NameDifferingOnlyInCaseIsAnotherStation",
                  {{S::kConnect, "PLC1", 0x60}, {S::kConnect, "plc1", 0x61}},
                  0x61, "plc1"}),
    NameAfter(&IndexCase::label));

// Names and their positions stay exact past the index's first growth.
TEST_F(RegistryTest, ThousandsOfNamesKeepTheirPositions) {
  std::vector<CStationData*> made;
  for (int i = 0; i < 3000; ++i) {
    made.push_back(FindAddStation(("st" + std::to_string(i)).c_str()));
  }
  link().ClearCalls();
  for (int i : {0, 63, 64, 65, 1023, 2999}) {
    const std::string name = "st" + std::to_string(i);
    EXPECT_EQ(FindAddStation(name.c_str()), made[static_cast<size_t>(i)]);
    // Each lookup adds a line, so only the last one belongs to this name. Names were registered in
    // counting order, so the traced position equals i.
    EXPECT_EQ(Traces().back(), "FindAddStation " + name + " " +
                                   std::to_string(i) + ", " + Ptr(made[static_cast<size_t>(i)]));
  }
  EXPECT_EQ(StationCount(), 3000u);
}

// The model the indexes must agree with: the registry as a list in creation
// order, searched from position 0, first match wins.
struct ScanModel {
  // The two lists run in parallel: index i is the registry position in both, and also in the
  // test's records. A null handle stands for a station without a connection.
  std::vector<std::string> names;
  std::vector<void*> handles;

  // Returns -1 for a name not yet registered, which tells the test to expect a new record.
  int ByName(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  // Every position holding handle, in registry order.
  std::vector<int> Holders(void* handle) const {
    std::vector<int> out;
    // Unconnected stations store null here, yet they must not count as holders of it: a null
    // handle matches no station.
    if (handle == nullptr) return out;
    for (size_t i = 0; i < handles.size(); ++i) {
      if (handles[i] == handle) out.push_back(static_cast<int>(i));
    }
    return out;
  }
};

// Random registrations, connects, failed connects, watchdog drops, closes,
// handle reuse and deliveries; after every step both lookups, and the chain
// of holders behind each handle, are compared with the plain scan.
TEST_F(RegistryTest, IndexesAgreeWithAPlainScan) {
  constexpr uint32_t kWatchdogMs = 1000;
  Open(1000, 50, 1);
  test_clock::Set(100000);  // the clock stands still; drops are arranged
  // A fixed seed repeats the same sequence of steps on each run with a given standard library, so
  // a reported step number can be reached again.
  std::mt19937 random(20240607);
  // Case variants and two names per endpoint, and more names than the
  // index's first size, so that it grows while handles are held.
  std::vector<std::string> pool;
  // Gives 150 plain names, 50 with a port and 30 in capitals, 230 in all. For i = 15 these are
  // "plc15", "plc15:4660" and "PLC15".
  for (int i = 0; i < 150; ++i) {
    const std::string base = "plc" + std::to_string(i);
    pool.push_back(base);
    if (i % 3 == 0) pool.push_back(base + ":4660");
    if (i % 5 == 0) pool.push_back("PLC" + std::to_string(i));
  }
  std::vector<void*> handle_pool;
  // Handles 0x10 to 0x180. With the odd one below that makes 25 handles for up to 230 stations, so
  // sharing is common.
  for (uintptr_t k = 1; k <= 24; ++k) handle_pool.push_back(H(k * 0x10));
  handle_pool.push_back(H(0x7));  // a small odd one

  ScanModel model;
  std::vector<CStationData*> records;
  // Gives an index from 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest
  // size_t.
  auto pick = [&](size_t n) {
    return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(random));
  };

  for (int step = 0; step < 6000; ++step) {
    const int op = static_cast<int>(pick(10));
    // Of ten equally likely values, 0 to 2 register, 3 to 6 connect, 7 drops, 8 may close and 9
    // delivers. An empty registry forces a registration, which keeps the picks from records below
    // valid.
    if (op <= 2 || records.empty()) {
      // Register or find.
      const std::string& name = pool[pick(pool.size())];
      // Asked before the real call, since the answer decides whether a new or a found line is
      // expected.
      const int at = model.ByName(name);
      link().ClearCalls();
      CStationData* s = FindAddStation(name.c_str());
      if (at < 0) {
        model.names.push_back(name);
        model.handles.push_back(nullptr);
        records.push_back(s);
        ASSERT_EQ(Traces(), std::vector<std::string>{"NEW STATION " + name + " " + Ptr(s)});
      } else {
        ASSERT_EQ(s, records[static_cast<size_t>(at)]) << name;
        ASSERT_EQ(Traces(), std::vector<std::string>{"FindAddStation " + name + " " +
                                                     std::to_string(at) + ", " + Ptr(s)});
      }
    } else if (op <= 6) {
      // Connect: a handle from the pool (reused, shared, moved), or none.
      const size_t at = pick(records.size());
      CStationData* s = records[at];
      void* handle = pick(5) == 0 ? nullptr : handle_pool[pick(handle_pool.size())];
      link().ScriptConnect(s->host(), s->port(), handle);
      if (handle == nullptr) link().ScriptConnectEx(s->host(), s->port(), nullptr);
      s->ConnectStation();
      // The old handle is simply overwritten; other positions that share it keep it.
      model.handles[at] = handle;
    } else if (op == 7) {
      // The watchdog drops one connection: it leaves every holder.
      const size_t at = pick(records.size());
      void* handle = model.handles[at];
      // Nothing has changed yet, so skipping the comparisons at the end of the step loses nothing.
      if (handle == nullptr) continue;
      const uint32_t now = test_clock::Now();
      {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (size_t i = 0; i < records.size(); ++i) {
          // All holders of the chosen handle get tick 100000 - 1001 = 98999, an idle time of 1001
          // ms against the limit of 1000. The others get the current tick, idle 0, and must
          // survive the sweep.
          records[i]->activity_tick =
              model.handles[i] == handle ? now - kWatchdogMs - 1 : now;
        }
      }
      IdleSweep(kWatchdogMs);
      for (void*& h : model.handles) {
        if (h == handle) h = nullptr;
      }
    } else if (op == 8) {
      // Closes in only one of twenty such steps, about 0.5% of the run, so shared handles can
      // build up in between.
      if (pick(20) != 0) continue;
      CloseAllStations();
      for (void*& h : model.handles) h = nullptr;
    } else {
      // A block on a random handle reaches the first holder, or is dropped.
      void* handle = pick(4) == 0 ? H(0x999) : handle_pool[pick(handle_pool.size())];
      // Handle 0x999 is never given to a station, so its holder list is empty and no queue may
      // grow.
      const std::vector<int> holders = model.Holders(handle);
      link().Deliver(handle, "x");
      std::lock_guard<std::mutex> lock(RegistryMutex());
      for (size_t i = 0; i < records.size(); ++i) {
        const bool first = !holders.empty() && static_cast<int>(i) == holders[0];
        ASSERT_EQ(records[i]->queue.size(), first ? 1u : 0u) << "step " << step;
        // Empties the queue again, so the next delivery can expect a size of exactly 0 or 1.
        if (first) records[i]->RemoveMessage(0);
      }
    }

    // The delivery branch has released its own lock by now; std::mutex must not be locked twice by
    // one thread.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(records[i]->connection, model.handles[i]) << "step " << step;
    }
    // Null and 0x999 are probed as well and must give an empty chain.
    std::vector<void*> probes = handle_pool;
    probes.push_back(nullptr);
    probes.push_back(H(0x999));
    for (void* handle : probes) {
      std::vector<int> chain;
      // Follows the index from the first holder to the later ones. If positions 4 and 9 hold 0x20,
      // the chain must be 4, 9 in that order, without gaps or repeats.
      for (CStationData* s = FindStationByConnection(handle); s != nullptr;
           s = Registry().by_handle.Next(s)) {
        chain.push_back(static_cast<int>(s->position));
      }
      ASSERT_EQ(chain, model.Holders(handle))
          << "step " << step << ", handle " << Ptr(handle);
    }
    // The shortcut for a handle no other record shares answers as the
    // lookup does, shared or not.
    for (CStationData* record : records) {
      // The model lists no holders for null, so holders[0] below would read past the end.
      if (record->connection == nullptr) continue;
      const std::vector<int> holders = model.Holders(record->connection);
      // Any holder may be asked, not just the first: with positions 4 and 9 sharing a handle,
      // asking record 9 must also give 4.
      ASSERT_EQ(static_cast<int>(
                    Registry().by_handle.FirstHolding(record)->position),
                holders[0])
          << "step " << step << ", record " << record->position;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
