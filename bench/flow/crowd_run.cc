#include "bench/flow/crowd_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/e2e/driver_host.h"
#include "bench/e2e/receiver_tap.h"
#include "bench/flow/flow_stream.h"
#include "bench/flow/free_tap.h"
#include "bench/e2e/proc_memory.h"
#include "bench/flow/tapped_driver.h"

namespace tcpmsg_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFlooder = 0;
constexpr int kSentTimeoutMs = 30000;
// The host polls this long past the sending span before it waits for the
// stations' word that they are done: they started on their "go", a little
// after the host, and their last messages must not wait on that word.
constexpr double kPollPastSeconds = 0.5;
// Reading what is left fails after this long without a message read.
constexpr double kStallSeconds = 20;
// The flooder is read at most this often: a host that falls behind it.
constexpr auto kFloodReadPeriod = std::chrono::milliseconds(100);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every text the host's reads give back, to the check of the station the
// host is reading.
struct Reader {
  explicit Reader(int stations) : timed(stations) {}

  static void Sink(const unsigned char* text, size_t length, void* context) {
    Reader* reader = static_cast<Reader*>(context);
    if (reader->current == kFlooder) {
      reader->flood.Text(text, length);
    } else {
      reader->timed.Text(reader->current, text, length, MonotonicNs());
    }
  }

  uint64_t bytes() const { return flood.bytes() + timed.bytes(); }

  int current = -1;
  FloodCheck flood;
  TimedCheck timed;
};

class Poller {
 public:
  Poller(DriverHost& host, int stations, Reader& reader, CrowdResult* result)
      : host_(host), stations_(stations), reader_(reader), result_(result) {}

  // One pass over every station: a read start, then read finishes until the
  // queue is empty; the flooder gets at most one read finish per 100 ms
  // unless flat_out. False when a station was not connected.
  bool Pass(bool flat_out) {
    for (int i = 0; i < stations_; ++i) {
      reader_.current = i;
      if (!host_.Start(i)) {
        result_->Fail("station " + std::to_string(i) +
                      " was not connected during the run");
        return false;
      }
      if (i == kFlooder) {
        ReadFlooder(flat_out);
      } else {
        while (host_.Finish() != nullptr) {
        }
      }
    }
    NoteHeld();
    memory_.Sample();
    return true;
  }

  // The peak resident set so far, KiB.
  uint64_t PeakRssKiB() { return memory_.PeakKiB(); }

 private:
  void ReadFlooder(bool flat_out) {
    if (!flat_out) {
      const Clock::time_point now = Clock::now();
      if (now < next_flood_read_) return;
      next_flood_read_ = now + kFloodReadPeriod;
    }
    while (const char* presentation = host_.Finish()) {
      reader_.flood.Presentation(presentation, kPresentationMax);
      if (!flat_out) {
        ++result_->flood_reads;
        return;
      }
    }
  }

  // A text can be read before the tap has counted its block.
  void NoteHeld() {
    const uint64_t handed = TappedBytes();
    const uint64_t read = reader_.bytes();
    if (handed > read) {
      result_->peak_held_bytes =
          std::max(result_->peak_held_bytes, handed - read);
    }
  }

  DriverHost& host_;
  const int stations_;
  Reader& reader_;
  CrowdResult* const result_;
  Clock::time_point next_flood_read_{};
  PeakWatch memory_;
};

// Passes until done() holds, failing after kStallSeconds without progress.
template <typename Done>
void PassUntil(Poller& poller, const Reader& reader, bool flat_out,
               const char* what, const Done& done, CrowdResult* result) {
  Clock::time_point last_progress = Clock::now();
  uint64_t seen = reader.bytes();
  while (!done()) {
    if (!poller.Pass(flat_out)) return;
    if (reader.bytes() != seen) {
      seen = reader.bytes();
      last_progress = Clock::now();
    } else if (SecondsSince(last_progress) > kStallSeconds) {
      return result->Fail(std::string("stalled reading ") + what);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

Latency Summarize(const std::vector<uint64_t>& latencies_ns) {
  Latency latency;
  if (latencies_ns.empty()) return latency;
  std::vector<uint64_t> sorted = latencies_ns;
  std::sort(sorted.begin(), sorted.end());
  const auto at = [&sorted](double quantile) {
    const size_t rank = static_cast<size_t>(
        std::ceil(quantile * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[std::max<size_t>(rank, 1) - 1]) / 1000;
  };
  latency.count = sorted.size();
  latency.median_us = at(0.5);
  latency.p99_us = at(0.99);
  latency.max_us = static_cast<double>(sorted.back()) / 1000;
  return latency;
}

void Judge(const Reader& reader, CrowdResult* result) {
  result->timed_read = reader.timed.messages();
  if (!reader.flood.faults().ok()) result->Fail(reader.flood.faults().first());
  if (!reader.timed.faults().ok()) result->Fail(reader.timed.faults().first());
  if (reader.timed.messages() != result->timed_sent) {
    result->Fail(std::to_string(reader.timed.messages()) +
                 " timed messages read of " +
                 std::to_string(result->timed_sent));
  }
  if (reader.flood.bytes() != result->flood_bytes) {
    result->Fail(std::to_string(reader.flood.bytes()) +
                 " flood bytes read of " + std::to_string(result->flood_bytes));
  }
  if (TappedBytes() != reader.bytes()) {
    result->Fail(std::to_string(TappedBytes()) +
                 " bytes handed to the driver, " +
                 std::to_string(reader.bytes()) + " read");
  }
  if (UnseenFrees() != 0) {
    result->Fail(std::to_string(UnseenFrees()) +
                 " texts were given back without a read");
  }
}

// From "go" to the end: the sending span, then what is left.
void Measure(DriverHost& host, StationsChild& stations,
             const CrowdSettings& settings, CrowdResult* result) {
  const int count = static_cast<int>(stations.ports().size());
  Reader reader(count);
  SetFreeSink(&Reader::Sink, &reader);
  Poller poller(host, count, reader, result);
  std::string error;
  // A run no longer than the settling time has no settled figures.
  if (settings.seconds > kSettleSeconds) {
    reader.timed.set_settled_from(
        MonotonicNs() + static_cast<uint64_t>(kSettleSeconds * 1e9));
  }
  if (!stations.Tell("go", &error)) return result->Fail(error);
  const Clock::time_point start = Clock::now();
  const auto poll_period = std::chrono::milliseconds(settings.poll_ms);
  bool connected = true;
  const double poll_seconds = settings.seconds + kPollPastSeconds;
  while (connected && SecondsSince(start) < poll_seconds) {
    const Clock::time_point pass_start = Clock::now();
    connected = poller.Pass(false);
    ++result->passes;
    std::this_thread::sleep_until(pass_start + poll_period);
  }
  std::string sent;
  if (connected) {
    if (!stations.AwaitLine("sent", kSentTimeoutMs, &sent, &error)) {
      result->Fail(error);
    } else {
      std::istringstream(sent) >> result->flood_bytes >> result->timed_sent;
      PassUntil(
          poller, reader, false, "the timed stations",
          [&] { return reader.timed.messages() >= result->timed_sent; },
          result);
      PassUntil(
          poller, reader, true, "the flooder",
          [&] { return reader.flood.bytes() >= result->flood_bytes; }, result);
      reader.timed.Finish();
    }
  }
  SetFreeSink(nullptr, nullptr);
  result->peak_rss_kib = poller.PeakRssKiB();
  result->latency = Summarize(reader.timed.latencies_ns());
  result->settled_latency = Summarize(reader.timed.settled_latencies_ns());
  if (result->ok) Judge(reader, result);
}

}  // namespace

CrowdResult RunCrowd(const std::string& driver_path, StationsChild& stations,
                     const CrowdSettings& settings) {
  CrowdResult result;
  result.ok = true;
  ResetPeakResident();
  TappedDriver driver;
  std::string error;
  if (!driver.Start(driver_path, stations, &error)) {
    result.Fail(error);
    return result;
  }
  result.connect_seconds = driver.connect_seconds();
  DriverHost host(driver.api(), driver.names());
  Measure(host, stations, settings, &result);
  if (!driver.Stop(&error)) result.Fail(error);
  return result;
}

}  // namespace tcpmsg_bench
