/*
 * Replays a program of steps one at a time and stops at the first check that fails. Do sends each
 * step either to the driver through host_ or to one of the record stations; driver steps other
 * than a load do nothing while no reference is held. Every text a read shows goes to ledger_, and
 * Drain compares the ledger with what the stations say they wrote. Functions that return a string
 * use "" for success, and Run puts the step's number in front of anything else. driver_open_
 * outlives an unload, as an open driver stays mapped, and it decides whether Unload expects the
 * modules to stay or go.
 */
#include "tests/stress/sequence_runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "tests/support/thread_count.h"

namespace tcpmsg {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the waits: generous, as the machine may be loaded; never a
// measurement.
constexpr auto kUnmapBound = std::chrono::seconds(20);
// Covers one whole drain, all stations and passes together.
constexpr auto kDrainBound = std::chrono::seconds(20);
constexpr auto kThreadBound = std::chrono::seconds(10);
constexpr uint16_t kReplyMs = 1000;

// The ledger and the stations are both built from this list, so index i means the same tag in
// both: 0 is 'a', 1 is 'b'.
std::vector<char> Tags() {
  std::vector<char> tags;
  for (int i = 0; i < kStressStations; ++i) tags.push_back(static_cast<char>('a' + i));
  return tags;
}

// An empty value removes the variable, so that a setting made for an earlier load does not carry
// over into the next one.
void Put(const char* name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

// The thread count once it equals want, or what it is at the bound.
int ThreadsSettledAt(int want) {
  const auto give_up = Clock::now() + kThreadBound;
  int count = ThreadCount();
  // Only an exact match ends the wait early: a count below want also runs to the bound.
  while (count != want && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

// A text of up to 40 bytes, any byte but zero.
std::string OddText(std::mt19937& random) {
  std::string text(random() % 41, ' ');
  // 1 + (0..254) gives 1..255. A zero would end the text early where it is passed on as a C
  // string.
  for (char& c : text) c = static_cast<char>(1 + random() % 255);
  return text;
}

}  // namespace

SequenceRunner::SequenceRunner(const char* driver_path, const char* link_path,
                               std::string scratch)
    : driver_path_(driver_path),
      link_path_(link_path),
      scratch_(std::move(scratch)),
      ledger_(Tags()),
      host_(driver_path, link_path) {
  for (char tag : Tags()) stations_.push_back(std::make_unique<RecordStation>(tag));
  // A station answers Sync from its own thread, so that thread is running by the time the baseline
  // is counted.
  for (auto& s : stations_) s->Sync();
  // The stations' threads count in the baseline (and so does a
  // sanitizer's own thread, started with the first one).
  baseline_threads_ = SteadyThreadCount();
}

// Members go in reverse order of declaration: host_ drops its remaining references first, while
// the stations still exist.
SequenceRunner::~SequenceRunner() = default;

std::string SequenceRunner::Run(const Program& program, bool verbose) {
  for (const auto& s : stations_) {
    if (!s->ok()) return "a station could not listen";
  }
  // A module mapped by another holder would outlast our last unload, and Settle would blame the
  // driver for it.
  if (IsMapped(driver_path_) || IsMapped(link_path_)) {
    return "the driver or the link library is mapped before the first load";
  }
  for (size_t i = 0; i < program.size(); ++i) {
    if (verbose) std::fprintf(stderr, "step %zu: %s\n", i + 1, Format(program[i]).c_str());
    std::string fault = Do(program[i]);
    // Sinks and taps may run on any thread, so a bad line is noticed after a step, not necessarily
    // after the one that caused it. The text is kept for the whole process and never cleared.
    if (fault.empty()) fault = host_.line_fault();
    if (!fault.empty()) {
      return "step " + std::to_string(i + 1) + " (" + Format(program[i]) +
             "): " + fault;
    }
  }
  return "";
}

SequenceRunner::Figures SequenceRunner::figures() const {
  Figures f;
  f.messages = ledger_.messages();
  f.drains = drains_;
  f.settles = settles_;
  return f;
}

std::string SequenceRunner::Do(const Step& step) {
  // Looked up for every kind of step, so step.station must be a valid index even where the step
  // does not use a station.
  RecordStation& station = *stations_[static_cast<size_t>(step.station)];
  const bool loaded = host_.references() > 0;
  switch (step.kind) {
    case Step::kLoad:
      return Load(step);
    case Step::kUnload:
      return loaded ? Unload() : "";
    case Step::kValidate:
      return loaded ? Validate(step.count) : "";
    case Step::kOpen:
      return loaded ? Open(step) : "";
    case Step::kClose:
      return loaded ? Close() : "";
    case Step::kRead:
      return loaded ? Read(step.count) : "";
    case Step::kWrite:
      return loaded ? Write(step) : "";
    case Step::kIdle:
      if (loaded && host_.OnIdle() < 0) return "UDrvOnIdle counted below zero";
      return "";
    case Step::kUnsolicited:
      if (loaded) host_.Unsolicited();
      return "";
    case Step::kSend:
      station.Send(step.count, step.flag);
      break;
    case Step::kPause:
      station.Pause();
      break;
    case Step::kReset:
      station.Reset();
      break;
    case Step::kEnd:
      station.End();
      break;
    case Step::kVanish:
      station.Vanish();
      break;
    case Step::kReturn:
      station.Return();
      break;
    case Step::kDrain:
      return loaded ? Drain() : "";
    case Step::kSink:
      if (loaded && !host_.SetSink(step.flag)) return "no VEXNETSetTraceSink";
      return "";
    case Step::kTap:
      if (loaded && !host_.SetTap(step.flag)) return "no VEXNETSetTraceTap";
      return "";
  }
  // Station requests are only flagged for the station's thread; waiting here puts them into effect
  // before the next step. Records queued by Send may still be unwritten afterwards.
  if (!station.Sync()) return "a station thread stopped answering";
  return "";
}

void SequenceRunner::SetEnvironment(const Step& step) {
  const std::string trace = scratch_ + "/trace.log";
  // A tap runs alongside a trace file; a sink gets no file.
  const bool file = step.trace == Trace::kFile ||
                    step.trace == Trace::kSmallFile || step.trace == Trace::kTap;
  Put("VEXLINK_TRACE", file ? trace : "");
  Put("VEXLINK_TRACE_MAX_BYTES", step.trace == Trace::kSmallFile ? "4096" : "");
  Put("VEXLINK_METRICS", step.flag ? scratch_ + "/metrics.prom" : "");
}

std::string SequenceRunner::Load(const Step& step) {
  // The variables are read by the library's threads once it runs: set only
  // while none of it is mapped.
  if (host_.references() == 0 && !IsMapped(link_path_)) SetEnvironment(step);
  const std::string fault = host_.Load();
  if (!fault.empty()) return "load: " + fault;
  // Further references share the running modules, so step.trace is ignored for them. After an
  // unload without a close, the next load is a first reference again: the variables stay as they
  // were if the link library is still mapped, but the sink or tap is set.
  if (host_.references() > 1) return "";
  if (step.trace == Trace::kSink && !host_.SetSink(true)) return "no VEXNETSetTraceSink";
  if (step.trace == Trace::kTap && !host_.SetTap(true)) return "no VEXNETSetTraceTap";
  return "";
}

std::string SequenceRunner::Unload() {
  host_.Unload();
  if (host_.references() > 0) return "";
  if (driver_open_) {
    // Its own hold keeps it, and the link library's I/O thread calling it.
    if (!IsMapped(driver_path_)) return "unloaded without a close, the driver went";
    // driver_open_ stays true, so steps after the next load are judged as on an open driver.
    return "";
  }
  return Settle();
}

// After the last unload that followed a close (or no open): the modules go
// and so do the threads, once those that end by themselves have ended.
std::string SequenceRunner::Settle() {
  const auto give_up = Clock::now() + kUnmapBound;
  bool mapped = true;
  while (mapped && Clock::now() < give_up) {
    mapped = IsMapped(driver_path_) || IsMapped(link_path_);
    if (mapped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (IsMapped(driver_path_)) return "the driver is still mapped after its last unload";
  if (IsMapped(link_path_)) return "the link library is still mapped after the driver's last unload";
  // Counted only once both modules are gone, with a bound of its own: Settle may take 20 s and
  // then 10 s more.
  const int threads = ThreadsSettledAt(baseline_threads_);
  if (threads != baseline_threads_) {
    return std::to_string(threads) + " threads after the last unload, " +
           std::to_string(baseline_threads_) + " before the first load";
  }
  ++settles_;
  // Whatever the driver held went with it.
  ledger_.DriverGone();
  for (auto& s : stations_) s->Forget();
  return "";
}

std::string SequenceRunner::Open(const Step& step) {
  std::string version;
  const int status = host_.Open(step.count, kReplyMs, &version);
  driver_open_ = true;
  // Never cleared again: a drain looks at the connections of the whole run, including those made
  // while an earlier open had its watchdog on.
  if (step.count > 0) peer_ends_allowed_ = true;
  if (status != kStatusOk) return "UDrvOpen status " + std::to_string(status);
  if (version != "1.01") return "UDrvOpen version \"" + version + "\"";
  return "";
}

std::string SequenceRunner::Close() {
  // Must come before the driver's close, or a connection the close itself ends could pass for one
  // read to its end. EndClose then needs the Sync before it, so that late accepted connections are
  // tainted too.
  for (auto& s : stations_) s->BeginClose();
  const int result = host_.Close();
  driver_open_ = false;
  // Connections the kernel completed before the close are accepted by now.
  for (auto& s : stations_) {
    s->Sync();
    s->EndClose();
  }
  if (result != 1) return "UDrvClose returned " + std::to_string(result);
  return "";
}

std::string SequenceRunner::Read(int cycles) {
  for (int i = 0; i < cycles; ++i) {
    const size_t station = static_cast<size_t>(next_station_);
    // Kept across steps: with three stations, two reads of 2 cycles visit 0, 1 and then 2, 0.
    next_station_ = (next_station_ + 1) % kStressStations;
    std::string shown, fault;
    const int status = host_.ReadCycle(stations_[station]->name(), &shown, &fault);
    if (!fault.empty()) return "read of station " + std::to_string(station) + ": " + fault;
    if (status != kStatusOk && status != kStatusNotConnected) {
      return "read start status " + std::to_string(status);
    }
    if (!driver_open_ && status != kStatusNotConnected) {
      return "read start status " + std::to_string(status) + " while closed";
    }
    // Judged whatever the start status was, so a message shown without a connection is checked
    // like any other.
    if (!shown.empty()) {
      fault = ledger_.Read(station, shown);
      if (!fault.empty()) return fault;
    }
  }
  return "";
}

std::string SequenceRunner::Write(const Step& step) {
  // Alternates across steps: the first write is an item, the second a group.
  const bool group = (writes_++ % 2) == 1;
  int start = -1, finish = -1;
  host_.WriteCycle(stations_[static_cast<size_t>(step.station)]->name(),
                   step.flag ? "TX" : "RX", group, &start, &finish);
  const std::string which = group ? "group" : "item";
  // A write under an RX header must be refused as such, whether or not the driver is open or
  // connected.
  if (!step.flag && start != kStatusNotTx) {
    return "write " + which + " start with RX: status " + std::to_string(start);
  }
  if (step.flag && start != kStatusOk && start != kStatusNotConnected) {
    return "write " + which + " start with TX: status " + std::to_string(start);
  }
  if (step.flag && !driver_open_ && start != kStatusNotConnected) {
    return "write " + which + " start while closed: status " + std::to_string(start);
  }
  // -1 is what WriteCycle sets beforehand, so it means the finish wrote no status. Otherwise only
  // a reply timeout is accepted; a reported success is a fault.
  if (finish != -1 && finish != kStatusReplyTimeout) {
    return "write " + which + " finish status " + std::to_string(finish);
  }
  return "";
}

std::string SequenceRunner::Validate(int seed) {
  std::string header = "RX";
  if (host_.ValidHeader(&header) != 0) return "UDrvValidHeader(RX) refused";
  std::string address = "12H";
  if (host_.ValidAddress("RX", &address) != 0) return "UDrvValidAddress(RX, 12H) refused";
  // Seeded from the step, so that replaying a program feeds the driver the same texts.
  std::mt19937 random(static_cast<unsigned>(seed));
  for (int i = 0; i < 4; ++i) {
    std::string odd_header = OddText(random);
    std::string odd_address = OddText(random);
    const std::string full = OddText(random) + ":" + OddText(random);
    // Results for odd texts are not judged; the calls only have to return. ValidHeader may rewrite
    // odd_header, and the calls below get it as the driver left it.
    host_.ValidHeader(&odd_header);
    host_.ValidAddress(odd_header, &odd_address);
    host_.CompareAddress(full, "RX:12H");
    std::string h, a;
    host_.GetHeaderAddress(full, &h, &a);
    host_.GetType(odd_header, odd_address);
  }
  return "";
}

std::string SequenceRunner::Drain() {
  for (auto& s : stations_) s->Pause();
  // Once every station has applied its pause, the snapshot below is a fixed target. It is taken
  // once, so later connections add nothing to what is due.
  for (auto& s : stations_) s->Sync();
  std::vector<std::vector<RecordStation::Connection>> due;
  std::vector<uint64_t> written;
  for (auto& s : stations_) {
    due.push_back(s->connections());
    written.push_back(s->written());
  }
  const auto give_up = Clock::now() + kDrainBound;
  for (;;) {
    std::string missing;
    bool took = false;
    for (size_t i = 0; i < stations_.size(); ++i) {
      // Asked before reading, so success takes a pass in which no station misses anything. A
      // station with nothing missing is not read at all.
      const std::string of = ledger_.Missing(i, due[i], written[i], peer_ends_allowed_);
      if (of.empty()) continue;
      missing += " station " + std::to_string(i) + ":" + of;
      // Read this station until it has nothing waiting.
      for (int n = 0; n < 200; ++n) {
        std::string shown, fault;
        host_.ReadCycle(stations_[i]->name(), &shown, &fault);
        if (!fault.empty()) return "drain: " + fault;
        if (shown.empty()) break;
        took = true;
        fault = ledger_.Read(i, shown);
        if (!fault.empty()) return "drain: " + fault;
      }
    }
    if (missing.empty()) {
      ++drains_;
      return "";
    }
    // Checked after a pass, so at least one full pass is made. The text lists what was missing
    // when each station's turn came, before its reads in this pass.
    if (Clock::now() >= give_up) return "drain: never read:" + missing;
    // Pauses only after a pass that read nothing; while messages come, the next pass follows at
    // once.
    if (!took) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace test
}  // namespace tcpmsg
