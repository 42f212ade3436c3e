// The link library's I/O thread delivers blocks from several stations while
// the host thread connects, sweeps and removes messages. Built from the
// driver's objects with the real link library and clock, so the test can see
// each message whole (a read hands the host only its first 80 characters):
// nothing may be lost, duplicated or reordered. CI runs it under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/presentation.h"
#include "driver/udrv.h"
#include "station/registry.h"
#include "tests/e2e/test_station.h"

namespace tcpmsg {
namespace {

struct Seen {
  std::string joined;
  int last_number = 0;
  bool gap = false;
};

// One read cycle on name. The text of the message the finish is about to
// deliver is taken first: only this thread removes messages, so the front
// cannot change in between.
bool ReadWhole(const std::string& name, Seen* seen) {
  int status = -1;
  UDrvReadGroupStart(name.c_str(), "RX", nullptr, 0, &status);
  CStationData* station = FindAddStation(name.c_str());
  std::string text;
  int number = 0;
  char shown[kPresentationMax + 1] = {};
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (station->queue.empty()) return false;
    const CMsg& msg = *station->queue.front();
    text.assign(reinterpret_cast<const char*>(msg.text()),
                static_cast<size_t>(msg.length()));
    number = msg.number();
    FormatPresentation(msg, shown);
  }
  DriverValue value{};
  EXPECT_EQ(UDrvReadGroupFinish(&value, 1, &status), 1);
  EXPECT_STREQ(value.value, shown);
  seen->gap |= number != seen->last_number + 1;
  seen->last_number = number;
  seen->joined += text;
  return true;
}

TEST(StressTest, DeliveriesRaceConnectsSweepsAndReads) {
  constexpr int kStations = 4;
  constexpr int kMessages = 2000;
  DriverConfig config{};
  config.ReplyTimeoutMs = 2000;
  config.WatchdogSeconds = 60;  // checked on every connect and sweep
  int status = 0;
  UDrvOpen(0, &config, nullptr, &status);

  std::vector<std::unique_ptr<test::TestStation>> stations;
  std::vector<std::string> expected(kStations);
  for (int s = 0; s < kStations; ++s) {
    stations.push_back(std::make_unique<test::TestStation>());
    for (int i = 0; i < kMessages; ++i) {
      expected[s] += "s" + std::to_string(s) + "m" + std::to_string(i) + ";";
    }
  }
  std::vector<Seen> seen(kStations);
  for (int s = 0; s < kStations; ++s) ReadWhole(stations[s]->name(), &seen[s]);
  for (auto& st : stations) ASSERT_EQ(st->WaitAccepted(1, 5000), 1);

  // One sender thread per station, each message its own send.
  std::vector<std::thread> senders;
  for (int s = 0; s < kStations; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kMessages; ++i) {
        stations[s]->Send("s" + std::to_string(s) + "m" + std::to_string(i) + ";");
      }
    });
  }

  // A bounded wait for the data, not a measurement.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto done = [&] {
    for (int s = 0; s < kStations; ++s) {
      if (seen[s].joined.size() < expected[s].size()) return false;
    }
    return true;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (int s = 0; s < kStations; ++s) any |= ReadWhole(stations[s]->name(), &seen[s]);
    UDrvOnIdle();
    if (!any) std::this_thread::yield();
  }
  for (auto& t : senders) t.join();

  for (int s = 0; s < kStations; ++s) {
    EXPECT_EQ(seen[s].joined, expected[s]) << "station " << s;
    EXPECT_FALSE(seen[s].gap) << "station " << s;
  }
  UDrvClose();
}

}  // namespace
}  // namespace tcpmsg
