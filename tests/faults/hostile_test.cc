// Hostile stations against the driver and the real link library, on
// loopback: floods, resets, every byte value, names that do not resolve and
// a thousand stations at once. Whatever a station does, the driver must not
// crash, leak or lose a byte it received.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "driver/cycle_state.h"
#include "link/allocator.h"
#include "tests/faults/station_farm.h"
#include "tests/faults/trace_capture.h"
#include "tests/support/driver_reset.h"
#include "tests/support/host_probe.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {
namespace {

constexpr int kWaitMs = 60000;  // bounds every wait; never reached when well

// Bytes whose values run through 0..255 at uneven steps, so that a block
// moved, dropped or repeated anywhere shows.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  }
  return out;
}

class HostileStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDriverForTest();
    link_bytes_at_start_ = link::BlockBytesInUse();
    DriverConfig config{};
    config.ReplyTimeoutMs = 2000;
    config.FrameGapMs = 50;
    char version[100] = {};
    int status = -1;
    ASSERT_EQ(UDrvOpen(0, &config, version, &status), 1);
  }

  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& line : trace_.texts()) {
        std::fprintf(stderr, "trace: %s\n", line.c_str());
      }
    }
    UDrvClose();
    // Every test reads what it receives to the end, so every text the driver
    // held has gone back to the link library by now.
    EXPECT_EQ(link::BlockBytesInUse(), link_bytes_at_start_);
    ResetDriverForTest();
  }

  // Read cycles on name until taken holds at least bytes bytes.
  static bool DrainUntil(const std::string& name, size_t bytes, Taken* taken) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (taken->joined.size() < bytes) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (Drain(name, taken) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  long long link_bytes_at_start_ = 0;
  TraceCapture trace_;  // shown when a test fails
};

TEST_F(HostileStationTest, TenMegabytesInOneWriteArriveByteExact) {
  const std::string flood = Pattern(10u << 20);
  StationFarm farm(1);
  farm.SetBehaviour(0, StationFarm::Behaviour::Saying(flood));
  ASSERT_EQ(ReadStartConnected(farm.name(0)), 0);

  Taken taken;
  ASSERT_TRUE(DrainUntil(farm.name(0), flood.size(), &taken));
  EXPECT_EQ(Drain(farm.name(0), &taken), 0) << "more than was sent";
  EXPECT_TRUE(taken.joined == flood) << "the received bytes differ from the sent";
  EXPECT_TRUE(Consecutive(taken.numbers));
  EXPECT_EQ(taken.bad_presentations, 0) << taken.first_bad;
  EXPECT_EQ(taken.textless, 0);
}

TEST_F(HostileStationTest, ResetInMidStreamKeepsAPrefixAndReconnects) {
  // A stream of 1024 writes of 1 KB that the station cuts short with a reset
  // after the 512th: whatever the kernel still held for it is thrown away.
  constexpr size_t kChunk = 1024;
  const std::string stream = Pattern(1024 * kChunk);
  StationFarm farm(1);
  StationFarm::Behaviour hostile;
  hostile.stream_count = 1024;
  hostile.stream = [&stream](int k) {
    return stream.substr(static_cast<size_t>(k) * kChunk, kChunk);
  };
  hostile.reset_after = true;
  hostile.reset_at = 512;
  farm.SetBehaviour(0, hostile);
  // The reset may even come before the link library has seen its connect
  // complete; then the connect fails and the station is not connected.
  const int first = ReadStart(farm.name(0));
  EXPECT_TRUE(first == 0 || first == kStatusNotConnected) << first;
  ASSERT_TRUE(farm.WaitUntil([&] { return farm.accepted(0) == 1; }, kWaitMs));
  farm.SetBehaviour(0, StationFarm::Behaviour::Saying("after;"));

  // The host goes on reading; once the link library has released the reset
  // connection, a read start connects again and the new greeting follows.
  Taken taken;
  const auto done = [&] {
    const std::string& j = taken.joined;
    return j.size() >= 6 && j.compare(j.size() - 6, 6, "after;") == 0;
  };
  ASSERT_TRUE(farm.WaitUntil(
      [&] {
        Drain(farm.name(0), &taken);
        return done();
      },
      kWaitMs));

  const std::string before = taken.joined.substr(0, taken.joined.size() - 6);
  std::printf("reset: %zu of %zu bytes written arrived before the reset\n",
              before.size(), 512 * kChunk);
  EXPECT_TRUE(before.size() <= 512 * kChunk &&
              stream.compare(0, before.size(), before) == 0)
      << "what arrived before the reset is not a prefix of what was sent ("
      << before.size() << " bytes)";
  EXPECT_TRUE(Consecutive(taken.numbers));
  EXPECT_EQ(taken.bad_presentations, 0) << taken.first_bad;
  EXPECT_EQ(farm.accepted(0), 2);
}

TEST_F(HostileStationTest, EveryByteValueZerosIncludedIsKept) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
  std::string reversed(all.rbegin(), all.rend());
  StationFarm farm(1);
  farm.SetBehaviour(0, StationFarm::Behaviour::Saying(all));
  ASSERT_EQ(ReadStartConnected(farm.name(0)), 0);

  Taken taken;
  ASSERT_TRUE(DrainUntil(farm.name(0), all.size(), &taken));
  ASSERT_EQ(farm.Send(0, reversed), 1);
  ASSERT_TRUE(DrainUntil(farm.name(0), all.size() * 2, &taken));
  EXPECT_TRUE(taken.joined == all + reversed);
  EXPECT_TRUE(Consecutive(taken.numbers));
  // Each value shows its text up to the first zero byte (host_probe.h).
  EXPECT_EQ(taken.bad_presentations, 0) << taken.first_bad;
}

// A label of more than 63 characters cannot be put into a DNS query, so the
// resolver gives up before sending anything: nothing leaves the machine. A
// plain "nohost.invalid" would be sent to the configured name server.
std::string UnresolvableHost() {
  return std::string("no-such-station-") + std::string(48, 'x') + ".invalid";
}

TEST_F(HostileStationTest, UnresolvableHostFailsAndIsTraced) {
  const std::string host = UnresolvableHost();
  int status = -1;
  const char* addresses[] = {"1"};
  // The link library bounds the wait by its connect timeout (2000 ms here).
  EXPECT_EQ(UDrvReadGroupStart(host.c_str(), "RX", addresses, 1, &status), 0);
  EXPECT_EQ(status, kStatusNotConnected);
  EXPECT_TRUE(trace_.Has("ERROR VEXNETConnectEx(" + host + ", 4660)"));
  // The finish tries again and reports the same.
  DriverValue value{};
  EXPECT_EQ(UDrvReadGroupFinish(&value, 1, &status), 1);
  EXPECT_EQ(status, kStatusNotConnected);
}

// Raises the soft descriptor limit to the hard one; false when even that is
// below need.
bool RaiseDescriptorLimit(rlim_t need, rlim_t* hard) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  *hard = limit.rlim_max;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(HostileStationTest, AThousandStationsAtOnceAreAllServed) {
  constexpr int kStations = 1000;
  // Per station: its listener, the accepted socket and the link library's
  // socket, all in this process.
  const rlim_t need = 3 * kStations + 100;
  rlim_t hard = 0;
  if (!RaiseDescriptorLimit(need, &hard)) {
    GTEST_SKIP() << "needs " << need << " descriptors; the hard limit is "
                 << hard;
  }
  StationFarm farm(kStations);
  std::vector<std::string> greetings;
  for (int i = 0; i < kStations; ++i) {
    greetings.push_back("station " + std::to_string(i) + ";");
    farm.SetBehaviour(i, StationFarm::Behaviour::Saying(greetings.back()));
  }
  for (int i = 0; i < kStations; ++i) {
    ASSERT_EQ(ReadStartConnected(farm.name(i)), 0) << "station " << i;
  }
  ASSERT_TRUE(farm.WaitUntil(
      [&] { return farm.total_accepted() == kStations; }, kWaitMs));

  std::vector<Taken> taken(kStations);
  ASSERT_TRUE(farm.WaitUntil(
      [&] {
        bool all = true;
        for (int i = 0; i < kStations; ++i) {
          auto& t = taken[static_cast<size_t>(i)];
          if (t.joined.size() < greetings[static_cast<size_t>(i)].size()) {
            Drain(farm.name(i), &t);
            all = all && t.joined.size() >= greetings[static_cast<size_t>(i)].size();
          }
        }
        return all;
      },
      kWaitMs));
  for (int i = 0; i < kStations; ++i) {
    const Taken& t = taken[static_cast<size_t>(i)];
    EXPECT_EQ(t.joined, greetings[static_cast<size_t>(i)]) << "station " << i;
    EXPECT_TRUE(Consecutive(t.numbers)) << "station " << i;
    EXPECT_EQ(t.bad_presentations, 0) << "station " << i << ": " << t.first_bad;
  }
  EXPECT_EQ(farm.total_accepted(), kStations) << "a station was connected twice";

  // Closing the driver closes every one of them.
  UDrvClose();
  EXPECT_TRUE(farm.WaitUntil(
      [&] { return farm.total_ended() == kStations; }, kWaitMs));
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
