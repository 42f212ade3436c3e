// The link library's I/O thread delivers blocks from several stations while
// the host thread connects, sweeps and removes messages. Run under
// ThreadSanitizer in CI; here it checks that nothing is lost or reordered.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/udrv.h"
#include "tests/e2e/host_loop.h"
#include "tests/e2e/test_station.h"

namespace tcpmsg {
namespace test {
namespace {

TEST(StressTest, DeliveriesRaceConnectsSweepsAndReads) {
  constexpr int kStations = 4;
  constexpr int kMessages = 400;
  DriverConfig config{};
  config.ReplyTimeoutMs = 2000;
  config.WatchdogSeconds = 60;  // checked on every connect and sweep
  int status = 0;
  UDrvOpen(0, &config, nullptr, &status);

  std::vector<std::unique_ptr<TestStation>> stations;
  std::vector<std::string> expected(kStations);
  for (int s = 0; s < kStations; ++s) {
    stations.push_back(std::make_unique<TestStation>());
    for (int i = 0; i < kMessages; ++i) {
      expected[s] += "s" + std::to_string(s) + "m" + std::to_string(i) + ";";
    }
  }
  std::vector<Received> got(kStations);
  for (int s = 0; s < kStations; ++s) ReadOnce(stations[s]->name(), &got[s]);
  for (auto& st : stations) ASSERT_EQ(st->WaitAccepted(1, 5000), 1);

  // Senders: one thread per station, each message its own send.
  std::vector<std::thread> senders;
  for (int s = 0; s < kStations; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kMessages; ++i) {
        stations[s]->Send("s" + std::to_string(s) + "m" + std::to_string(i) + ";");
      }
    });
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto done = [&] {
    for (int s = 0; s < kStations; ++s) {
      if (got[s].joined.size() < expected[s].size()) return false;
    }
    return true;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (int s = 0; s < kStations; ++s) any |= ReadOnce(stations[s]->name(), &got[s]);
    UDrvOnIdle();
    if (!any) std::this_thread::yield();
  }
  for (auto& t : senders) t.join();

  for (int s = 0; s < kStations; ++s) {
    EXPECT_EQ(got[s].joined, expected[s]) << "station " << s;
    EXPECT_TRUE(Consecutive(got[s].numbers)) << "station " << s;
  }
  UDrvClose();
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
