#include "bench/flow/flood_run.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/e2e/driver_host.h"
#include "bench/e2e/receiver_tap.h"
#include "bench/flow/flow_stream.h"
#include "bench/flow/free_tap.h"
#include "bench/e2e/proc_memory.h"
#include "bench/flow/tapped_driver.h"
#include "link/block_cost.h"

namespace tcpmsg_bench {
namespace {

using Clock = std::chrono::steady_clock;

// The stations stop at the same time as the slow reads; their word may lag.
constexpr int kSentTimeoutMs = 30000;
// Catching up fails after this long without a byte read.
constexpr double kStallSeconds = 20;
constexpr auto kSlowReadPeriod = std::chrono::milliseconds(100);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void CheckText(const unsigned char* text, size_t length, void* check) {
  static_cast<FloodCheck*>(check)->Text(text, length);
}

// Each station's flood stream as the host read it. Host's thread.
class Checks {
 public:
  explicit Checks(int stations) : checks_(static_cast<size_t>(stations)) {}

  int stations() const { return static_cast<int>(checks_.size()); }
  FloodCheck& operator[](int station) {
    return checks_[static_cast<size_t>(station)];
  }

  uint64_t bytes() const {
    uint64_t sum = 0;
    for (const FloodCheck& c : checks_) sum += c.bytes();
    return sum;
  }
  uint64_t texts() const {
    uint64_t sum = 0;
    for (const FloodCheck& c : checks_) sum += c.texts();
    return sum;
  }
  uint64_t largest() const {
    uint64_t most = 0;
    for (const FloodCheck& c : checks_) most = std::max(most, c.largest());
    return most;
  }

 private:
  std::vector<FloodCheck> checks_;
};

// One read start and finish on station, its text shown to its check.
// False when the station was not connected; *read tells whether a message
// was handed over.
bool ReadOnce(DriverHost& host, Checks& checks, int station, bool* read) {
  *read = false;
  if (!host.Start(station)) return false;
  SetFreeSink(&CheckText, &checks[station]);
  if (const char* presentation = host.Finish()) {
    checks[station].Presentation(presentation, kPresentationMax);
    *read = true;
  }
  return true;
}

// What the driver holds now: handed to it by the link library, not yet
// read. A text can be read before the tap has counted its block.
void NoteHeld(const Checks& checks, FloodResult* result) {
  const uint64_t bytes = TappedBytes();
  const uint64_t blocks = TappedBlocks();
  const uint64_t held_bytes =
      bytes > checks.bytes() ? bytes - checks.bytes() : 0;
  const uint64_t held_blocks =
      blocks > checks.texts() ? blocks - checks.texts() : 0;
  result->peak_held_bytes = std::max(result->peak_held_bytes, held_bytes);
  result->peak_held_blocks = std::max(result->peak_held_blocks, held_blocks);
  // The driver asks for one byte more than the block, for the zero.
  const uint64_t counted =
      held_bytes + held_blocks * (1 + tcpmsg::link::kBlockOverhead);
  result->peak_held_counted = std::max(result->peak_held_counted, counted);
}

// The host falls behind: one read start and one read finish every 100 ms
// for seconds, on the stations in turn.
bool ReadSlowly(DriverHost& host, Checks& checks, double seconds,
                PeakWatch& memory, FloodResult* result) {
  const Clock::time_point start = Clock::now();
  bool in_last_third = false;
  int station = 0;
  for (Clock::time_point next = start + kSlowReadPeriod;
       SecondsSince(start) < seconds; next += kSlowReadPeriod) {
    std::this_thread::sleep_until(next);
    bool read = false;
    if (!ReadOnce(host, checks, station, &read)) {
      result->Fail("station " + std::to_string(station) +
                   " was not connected during the flood");
      return false;
    }
    if (read) ++result->slow_reads;
    station = (station + 1) % checks.stations();
    NoteHeld(checks, result);
    memory.Sample();
    if (SecondsSince(start) >= seconds * 2 / 3) {
      const uint64_t rss = ResidentKiB();
      if (!in_last_third) {
        in_last_third = true;
        result->third_start_rss_kib = rss;
      }
      result->third_peak_rss_kib = std::max(result->third_peak_rss_kib, rss);
    }
  }
  result->flood_seconds = SecondsSince(start);
  return true;
}

// The host catches up: passes of read starts and read finishes over the
// stations, flat out, until every byte sent has been read.
void CatchUp(DriverHost& host, Checks& checks, PeakWatch& memory,
             FloodResult* result) {
  const Clock::time_point start = Clock::now();
  Clock::time_point last_progress = start;
  uint64_t seen = checks.bytes();
  while (checks.bytes() < result->bytes_sent) {
    for (int station = 0; station < checks.stations(); ++station) {
      bool read = true;
      while (read) {
        if (!ReadOnce(host, checks, station, &read)) {
          return result->Fail("station " + std::to_string(station) +
                              " was not connected while catching up");
        }
      }
    }
    memory.Sample();
    if (checks.bytes() != seen) {
      seen = checks.bytes();
      last_progress = Clock::now();
    } else if (SecondsSince(last_progress) > kStallSeconds) {
      return result->Fail("stalled: " + std::to_string(checks.bytes()) +
                          " of " + std::to_string(result->bytes_sent) +
                          " bytes read");
    } else {
      std::this_thread::yield();
    }
  }
  result->catch_up_seconds = SecondsSince(start);
}

void Judge(Checks& checks, const std::vector<uint64_t>& sent,
           FloodResult* result) {
  result->reads = checks.texts();
  result->checked_bytes = checks.bytes();
  result->largest_block = checks.largest();
  result->blocks = TappedBlocks();
  for (int s = 0; s < checks.stations(); ++s) {
    const FloodCheck& check = checks[s];
    const std::string who =
        checks.stations() > 1 ? "station " + std::to_string(s) + ": " : "";
    if (!check.faults().ok()) result->Fail(who + check.faults().first());
    if (check.bytes() != sent[static_cast<size_t>(s)]) {
      result->Fail(who + std::to_string(check.bytes()) + " bytes read of " +
                   std::to_string(sent[static_cast<size_t>(s)]) + " sent");
    }
  }
  if (TappedBytes() != result->bytes_sent) {
    result->Fail(std::to_string(TappedBytes()) +
                 " bytes handed to the driver of " +
                 std::to_string(result->bytes_sent) + " sent");
  }
  if (result->blocks != checks.texts()) {
    result->Fail(std::to_string(checks.texts()) + " texts read of " +
                 std::to_string(result->blocks) +
                 " blocks handed to the driver");
  }
  if (UnseenFrees() != 0) {
    result->Fail(std::to_string(UnseenFrees()) +
                 " texts were given back without a read");
  }
}

// The stations' "sent" line: "FLOODBYTES TIMEDMESSAGES" for one flooder,
// "FLOODBYTES 0 B0 B1 ..." for all. Each station's bytes.
bool ParseSent(const std::string& line, int stations,
               std::vector<uint64_t>* sent, uint64_t* total) {
  std::istringstream in(line);
  uint64_t timed = 0;
  if (!(in >> *total >> timed)) return false;
  sent->clear();
  if (stations == 1) {
    sent->push_back(*total);
    return true;
  }
  uint64_t bytes = 0;
  while (in >> bytes) sent->push_back(bytes);
  return sent->size() == static_cast<size_t>(stations);
}

}  // namespace

FloodResult RunFlood(const std::string& driver_path, StationsChild& stations,
                     int station_count, double seconds) {
  FloodResult result;
  result.ok = true;
  result.stations = station_count;
  result.peak_reset = ResetPeakResident();
  TappedDriver driver;
  std::string error;
  if (!driver.Start(driver_path, stations, &error)) {
    result.Fail(error);
    return result;
  }
  DriverHost host(driver.api(), driver.names());
  Checks checks(station_count);
  result.start_rss_kib = ResidentKiB();
  PeakWatch memory;

  std::string line;
  std::vector<uint64_t> sent;
  if (!stations.Tell("go", &error)) {
    result.Fail(error);
  } else if (ReadSlowly(host, checks, seconds, memory, &result)) {
    if (!stations.AwaitLine("sent", kSentTimeoutMs, &line, &error)) {
      result.Fail(error);
    } else if (!ParseSent(line, station_count, &sent, &result.bytes_sent)) {
      result.Fail("the stations' word was not understood: sent " + line);
    } else {
      result.flood_peak_rss_kib = memory.PeakKiB();
      CatchUp(host, checks, memory, &result);
      result.peak_rss_kib = memory.PeakKiB();
      Judge(checks, sent, &result);
    }
  }
  SetFreeSink(nullptr, nullptr);
  if (!driver.Stop(&error)) result.Fail(error);
  return result;
}

}  // namespace tcpmsg_bench
