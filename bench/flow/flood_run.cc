#include "bench/flow/flood_run.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "bench/e2e/driver_host.h"
#include "bench/e2e/receiver_tap.h"
#include "bench/flow/flow_stream.h"
#include "bench/flow/free_tap.h"
#include "bench/flow/proc_memory.h"
#include "bench/flow/tapped_driver.h"

namespace tcpmsg_bench {
namespace {

using Clock = std::chrono::steady_clock;

// The station stops at the same time as the slow reads; its word may lag.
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

// What the driver holds now: handed to it by the link library, not yet
// read. A text can be read before the tap has counted its block.
void NoteHeld(const FloodCheck& check, FloodResult* result) {
  const uint64_t bytes = TappedBytes();
  const uint64_t blocks = TappedBlocks();
  if (bytes > check.bytes() &&
      bytes - check.bytes() > result->peak_held_bytes) {
    result->peak_held_bytes = bytes - check.bytes();
  }
  if (blocks > check.texts() &&
      blocks - check.texts() > result->peak_held_blocks) {
    result->peak_held_blocks = blocks - check.texts();
  }
}

// The host falls behind: one read start and one read finish every 100 ms
// for seconds.
bool ReadSlowly(DriverHost& host, FloodCheck& check, double seconds,
                PeakWatch& memory, FloodResult* result) {
  const Clock::time_point start = Clock::now();
  for (Clock::time_point next = start + kSlowReadPeriod;
       SecondsSince(start) < seconds; next += kSlowReadPeriod) {
    std::this_thread::sleep_until(next);
    if (!host.Start(0)) {
      result->Fail("the station was not connected during the flood");
      return false;
    }
    if (const char* presentation = host.Finish()) {
      check.Presentation(presentation, kPresentationMax);
      ++result->slow_reads;
    }
    NoteHeld(check, result);
    memory.Sample();
  }
  result->flood_seconds = SecondsSince(start);
  return true;
}

// The host catches up: read starts and read finishes flat out until every
// byte sent has been read.
void CatchUp(DriverHost& host, FloodCheck& check, PeakWatch& memory,
             FloodResult* result) {
  const Clock::time_point start = Clock::now();
  Clock::time_point last_progress = start;
  uint64_t seen = check.bytes();
  while (check.bytes() < result->bytes_sent) {
    if (!host.Start(0)) {
      return result->Fail("the station was not connected while catching up");
    }
    while (const char* presentation = host.Finish()) {
      check.Presentation(presentation, kPresentationMax);
    }
    memory.Sample();
    if (check.bytes() != seen) {
      seen = check.bytes();
      last_progress = Clock::now();
    } else if (SecondsSince(last_progress) > kStallSeconds) {
      return result->Fail("stalled: " + std::to_string(check.bytes()) + " of " +
                          std::to_string(result->bytes_sent) + " bytes read");
    } else {
      std::this_thread::yield();
    }
  }
  result->catch_up_seconds = SecondsSince(start);
}

void Judge(const FloodCheck& check, FloodResult* result) {
  result->reads = check.texts();
  result->checked_bytes = check.bytes();
  result->largest_block = check.largest();
  result->blocks = TappedBlocks();
  if (!check.faults().ok()) result->Fail(check.faults().first());
  if (check.bytes() != result->bytes_sent) {
    result->Fail(std::to_string(check.bytes()) + " bytes read of " +
                 std::to_string(result->bytes_sent) + " sent");
  }
  if (TappedBytes() != result->bytes_sent) {
    result->Fail(std::to_string(TappedBytes()) +
                 " bytes handed to the driver of " +
                 std::to_string(result->bytes_sent) + " sent");
  }
  if (result->blocks != check.texts()) {
    result->Fail(std::to_string(check.texts()) + " texts read of " +
                 std::to_string(result->blocks) +
                 " blocks handed to the driver");
  }
  if (UnseenFrees() != 0) {
    result->Fail(std::to_string(UnseenFrees()) +
                 " texts were given back without a read");
  }
}

}  // namespace

FloodResult RunFlood(const std::string& driver_path, StationsChild& stations,
                     double seconds) {
  FloodResult result;
  result.ok = true;
  result.peak_reset = ResetPeakResident();
  TappedDriver driver;
  std::string error;
  if (!driver.Start(driver_path, stations, &error)) {
    result.Fail(error);
    return result;
  }
  DriverHost host(driver.api(), driver.names());
  FloodCheck check;
  SetFreeSink(&CheckText, &check);
  result.start_rss_kib = ResidentKiB();
  PeakWatch memory;

  std::string sent;
  if (!stations.Tell("go", &error)) {
    result.Fail(error);
  } else if (ReadSlowly(host, check, seconds, memory, &result)) {
    if (!stations.AwaitLine("sent", kSentTimeoutMs, &sent, &error)) {
      result.Fail(error);
    } else {
      std::istringstream(sent) >> result.bytes_sent;
      result.flood_peak_rss_kib = memory.PeakKiB();
      CatchUp(host, check, memory, &result);
      result.peak_rss_kib = memory.PeakKiB();
      Judge(check, &result);
    }
  }
  SetFreeSink(nullptr, nullptr);
  if (!driver.Stop(&error)) result.Fail(error);
  return result;
}

}  // namespace tcpmsg_bench
