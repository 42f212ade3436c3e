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

#include "tests/e2e/test_station.h"
#include "tests/support/host_probe.h"
#include "udrv.h"

namespace tcpmsg {
namespace {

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
  std::vector<test::Taken> taken(kStations);
  for (int s = 0; s < kStations; ++s) test::Drain(stations[s]->name(), &taken[s]);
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
      if (taken[s].joined.size() < expected[s].size()) return false;
    }
    return true;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (int s = 0; s < kStations; ++s) {
      any |= test::Drain(stations[s]->name(), &taken[s]) > 0;
    }
    UDrvOnIdle();
    if (!any) std::this_thread::yield();
  }
  for (auto& t : senders) t.join();

  for (int s = 0; s < kStations; ++s) {
    EXPECT_EQ(taken[s].joined, expected[s]) << "station " << s;
    EXPECT_TRUE(test::Consecutive(taken[s].numbers)) << "station " << s;
    EXPECT_EQ(taken[s].bad_presentations, 0) << taken[s].first_bad;
  }
  UDrvClose();
}

}  // namespace
}  // namespace tcpmsg
