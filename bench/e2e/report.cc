/*
 * Reduces the runs of each configuration to Markdown tables, and a single run to one line of text.
 * For a side's median cell, a Figure picks a number out of each run, the median is taken over the
 * runs that passed, and a formatter turns it into text, with a dash when no run passed. Ratios are
 * formed run by run before their median is taken, so both sides' result lists must stay in run
 * order. Failed runs are left out of the medians but still mark the transfer table, are listed
 * after the tables and decide the overall verdict. No state is kept between calls.
 */
#include "bench/e2e/report.h"

#include <algorithm>
#include <functional>

#include "bench/e2e/figures.h"

namespace tcpmsg_bench {
namespace {

using Figure = std::function<double(const RunResult&)>;

// A run without a measured time gives 0 rather than a division by zero.
double MessagesPerSecond(const RunResult& r) {
  return r.seconds > 0 ? static_cast<double>(r.messages) / r.seconds : 0;
}
double ReadsPerSecond(const RunResult& r) {
  return r.seconds > 0 ? static_cast<double>(r.reads) / r.seconds : 0;
}
// Divides by messages sent, not by reads, so sides that deliver the same messages in differently
// sized blocks stay comparable.
double CpuPerMessage(const RunResult& r) {
  return r.messages > 0 ? r.cpu_seconds / static_cast<double>(r.messages) : 0;
}

// Median of a figure over the runs that passed.
double MedianOf(const std::vector<RunResult>& runs, const Figure& figure) {
  // With no passing run the list stays empty and the median is 0, which looks like a real figure;
  // callers test AnyPassed first to tell the two apart.
  std::vector<double> values;
  for (const RunResult& r : runs) {
    if (r.ok) values.push_back(figure(r));
  }
  return Median(values);
}

// Median of driver ÷ reference, run by run, over the pairs that passed.
double MedianRatio(const ConfigResults& c, const Figure& figure) {
  std::vector<double> ratios;
  // Index i is the same run on both sides, so each ratio compares neighbours in time. If only one
  // side ran, the loop ends at once.
  for (size_t i = 0; i < c.driver.size() && i < c.reference.size(); ++i) {
    const RunResult& d = c.driver[i];
    const RunResult& r = c.reference[i];
    // A pair needs both runs to have passed and a reference figure above 0 to divide by. Driver
    // 90, 80 and 99 against reference 100, 100 and 90 gives 0.90, 0.80 and 1.10, so the median is
    // 0.90.
    if (d.ok && r.ok && figure(r) > 0) ratios.push_back(figure(d) / figure(r));
  }
  return Median(ratios);
}

// False for an empty list, so a side that was not run counts as having no figures.
bool AnyPassed(const std::vector<RunResult>& runs) {
  return std::any_of(runs.begin(), runs.end(),
                     [](const RunResult& r) { return r.ok; });
}

// True for an empty list, so a side left out by the options does not count as a failure.
bool AllOk(const std::vector<RunResult>& runs) {
  return std::all_of(runs.begin(), runs.end(),
                     [](const RunResult& r) { return r.ok; });
}

std::string Micros(double seconds) { return Fixed(seconds * 1e6, 2) + " µs"; }

// Switches unit at 10,000 ns: 9999 prints as "9,999 ns", 12345 as "12.3 µs".
std::string Nanos(double ns) {
  return ns >= 10000 ? Fixed(ns / 1000, 1) + " µs" : Grouped(ns) + " ns";
}

// A cell for a side's median, "-" when the side did not run or all its
// runs failed.
std::string Cell(const std::vector<RunResult>& runs, const Figure& figure,
                 const std::function<std::string(double)>& format) {
  return AnyPassed(runs) ? format(MedianOf(runs, figure)) : "-";
}

// Shows a dash unless each side has at least one passing run.
std::string RatioCell(const ConfigResults& c, const Figure& figure) {
  return AnyPassed(c.driver) && AnyPassed(c.reference)
             ? Fixed(MedianRatio(c, figure), 2)
             : "-";
}

const char* FramingOf(const ConfigResults& c) {
  return c.lines ? "lines" : "blocks";
}

// Lines against blocks, where both ran: the driver ÷ reference ratio of each
// framing (medians), lines' over blocks'. Above 1 for msgs/s, below 1 for
// CPU per message: lines cost the driver less, relative to the reference,
// than blocks do.
void PrintFramings(const std::vector<ConfigResults>& configs, std::FILE* out) {
  // The header waits for the first matching pair, so a set with only one framing prints no empty
  // table.
  bool header = false;
  for (const ConfigResults& lines : configs) {
    if (!lines.lines) continue;
    for (const ConfigResults& blocks : configs) {
      // A partner must use blocks and have the same station count and message size; otherwise the
      // two ratios would differ by more than the framing.
      if (blocks.lines || blocks.stations != lines.stations ||
          blocks.message_bytes != lines.message_bytes) {
        continue;
      }
      if (!header) {
        std::fprintf(out,
                     "| stations | bytes | msgs/s driver ÷ reference: blocks | "
                     "lines | lines ÷ blocks | CPU/msg driver ÷ reference: "
                     "blocks | lines | lines ÷ blocks |\n"
                     "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        header = true;
      }
      // The last column of each group needs all four result lists, while the single ratio cells
      // each depend only on their own configuration.
      const bool both = AnyPassed(lines.driver) && AnyPassed(lines.reference) &&
                        AnyPassed(blocks.driver) && AnyPassed(blocks.reference);
      // Divides the unrounded medians, so the result can differ slightly from the quotient of the
      // two printed cells. Lines at 0.90 over blocks at 0.75 gives 1.20.
      const auto ratio = [&](const Figure& figure) {
        return both ? Fixed(MedianRatio(lines, figure) /
                                MedianRatio(blocks, figure),
                            2)
                    : std::string("-");
      };
      std::fprintf(out, "| %s | %d | %s | %s | %s | %s | %s | %s |\n",
                   Grouped(lines.stations).c_str(), lines.message_bytes,
                   RatioCell(blocks, MessagesPerSecond).c_str(),
                   RatioCell(lines, MessagesPerSecond).c_str(),
                   ratio(MessagesPerSecond).c_str(),
                   RatioCell(blocks, CpuPerMessage).c_str(),
                   RatioCell(lines, CpuPerMessage).c_str(),
                   ratio(CpuPerMessage).c_str());
    }
  }
}

void PrintTransfer(const std::vector<ConfigResults>& configs, std::FILE* out) {
  // The header, the alignment row and the row format below must keep the same 14 columns; the last
  // one holds both load averages.
  std::fprintf(out,
               "| stations | bytes | framing | msgs/station | reference msgs/s | "
               "driver msgs/s | driver ÷ reference | reference reads/s | driver "
               "reads/s | reference CPU/msg | driver CPU/msg | CPU driver ÷ "
               "reference | checked | load average (start, end) |\n"
               "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|\n");
  for (const ConfigResults& c : configs) {
    // One failed run on either side marks the row FAILED, even though its medians are still
    // computed from the runs that passed.
    const bool ok = AllOk(c.reference) && AllOk(c.driver);
    std::fprintf(
        out,
        "| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s, "
        "%s |\n",
        Grouped(c.stations).c_str(), c.message_bytes, FramingOf(c),
        Grouped(c.messages).c_str(),
        Cell(c.reference, MessagesPerSecond, Grouped).c_str(),
        Cell(c.driver, MessagesPerSecond, Grouped).c_str(),
        RatioCell(c, MessagesPerSecond).c_str(),
        Cell(c.reference, ReadsPerSecond, Grouped).c_str(),
        Cell(c.driver, ReadsPerSecond, Grouped).c_str(),
        Cell(c.reference, CpuPerMessage, Micros).c_str(),
        Cell(c.driver, CpuPerMessage, Micros).c_str(),
        RatioCell(c, CpuPerMessage).c_str(), ok ? "ok" : "FAILED",
        c.load_start.c_str(), c.load_end.c_str());
  }
}

void PrintIdle(const std::vector<ConfigResults>& configs, std::FILE* out) {
  std::fprintf(out,
               "| stations | bytes | framing | idle poll (start + finish) | CPU "
               "per poll | system calls per poll, host thread | all threads |\n"
               "|---:|---:|---|---:|---:|---:|---:|\n");
  // Takes a pointer to member so that one lambda serves both the host-thread and the all-threads
  // count.
  const auto syscalls = [](const std::vector<RunResult>& runs,
                           double RunResult::*field) {
    if (!AnyPassed(runs)) return std::string("-");
    const double median =
        MedianOf(runs, [field](const RunResult& r) { return r.*field; });
    // A negative median stands for a count that could not be taken, so it is put in words instead
    // of printed as a number.
    return median < 0 ? std::string("not countable") : Fixed(median, 3);
  };
  for (const ConfigResults& c : configs) {
    // Only the driver side has idle figures to show here, so a configuration run for the reference
    // alone gets no row.
    if (c.driver.empty()) continue;
    std::fprintf(out, "| %s | %d | %s | %s | %s | %s | %s |\n",
                 Grouped(c.stations).c_str(), c.message_bytes, FramingOf(c),
                 Cell(c.driver, [](const RunResult& r) { return r.idle_ns_per_poll; },
                      Nanos).c_str(),
                 Cell(c.driver,
                      [](const RunResult& r) { return r.idle_cpu_ns_per_poll; },
                      Nanos).c_str(),
                 syscalls(c.driver, &RunResult::idle_syscalls_host).c_str(),
                 syscalls(c.driver, &RunResult::idle_syscalls_all).c_str());
  }
}

// The driver worker's resident set: what it grew by from the open to every
// station connected, and to the end of the idle polls, per station. Page
// granularity makes the figures at a few stations coarse.
void PrintMemory(const std::vector<ConfigResults>& configs, std::FILE* out) {
  std::fprintf(out,
               "| stations | bytes | framing | resident once open | per "
               "station: connected | after the transfer and idle polls |\n"
               "|---:|---:|---|---:|---:|---:|\n");
  const auto kib = [](double v) { return Grouped(v) + " KiB"; };
  const auto bytes = [](double v) { return Grouped(v) + " B"; };
  for (const ConfigResults& c : configs) {
    if (c.driver.empty()) continue;
    // Keeps the division below defined if a configuration has no stations.
    const double stations = c.stations > 0 ? c.stations : 1;
    const auto per_station = [stations](uint64_t RunResult::*at) {
      // Captures by value, because the returned Figure is called after this lambda has finished.
      return Figure([stations, at](const RunResult& r) {
        // Both fields are unsigned; converting them before subtracting keeps a smaller later size
        // from wrapping round to a huge number.
        const double grown = static_cast<double>(r.*at) -
                             static_cast<double>(r.resident_open_kib);
        // KiB to bytes, then shared among the stations: growth from 2,000 to 3,000 KiB over 100
        // stations is 1000 * 1024 / 100 = 10,240 B each.
        return grown * 1024 / stations;
      });
    };
    std::fprintf(
        out, "| %s | %d | %s | %s | %s | %s |\n", Grouped(c.stations).c_str(),
        c.message_bytes, FramingOf(c),
        Cell(c.driver,
             [](const RunResult& r) { return double(r.resident_open_kib); },
             kib).c_str(),
        Cell(c.driver, per_station(&RunResult::resident_connected_kib), bytes)
            .c_str(),
        Cell(c.driver, per_station(&RunResult::resident_end_kib), bytes)
            .c_str());
  }
}

void PrintConnect(const std::vector<ConfigResults>& configs, std::FILE* out) {
  std::fprintf(out,
               "| stations | bytes | framing | driver: read starts until all "
               "connected | passes | reference: connect() each |\n"
               "|---:|---:|---|---:|---:|---:|\n");
  const auto seconds = [](double s) { return Fixed(s, 3) + " s"; };
  const Figure connect = [](const RunResult& r) { return r.connect_seconds; };
  for (const ConfigResults& c : configs) {
    // Every configuration gets a row, with a dash for a side that did not run.
    std::fprintf(out, "| %s | %d | %s | %s | %s | %s |\n",
                 Grouped(c.stations).c_str(), c.message_bytes, FramingOf(c),
                 Cell(c.driver, connect, seconds).c_str(),
                 Cell(c.driver,
                      [](const RunResult& r) { return double(r.connect_passes); },
                      [](double v) { return Fixed(v, 0); }).c_str(),
                 Cell(c.reference, connect, seconds).c_str());
  }
}

void PrintFailures(const std::vector<ConfigResults>& configs, std::FILE* out) {
  for (const ConfigResults& c : configs) {
    // Pairs each label with a pointer to its list, so the results are not copied.
    for (const auto& side : {std::make_pair("reference", &c.reference),
                             std::make_pair("driver", &c.driver)}) {
      for (size_t i = 0; i < side.second->size(); ++i) {
        const RunResult& r = (*side.second)[i];
        if (r.ok) continue;
        // Runs are stored from index 0 but numbered from 1, as in the lines from DescribeRun.
        std::fprintf(out,
                     "FAILED: %s, %d stations, %d bytes, %s, run %zu: %s\n",
                     side.first, c.stations, c.message_bytes, FramingOf(c),
                     i + 1, r.error);
      }
    }
  }
}

}  // namespace

// Uses only the configuration's settings, not its result lists or load averages, so it can be
// called while the configuration is still being filled.
std::string DescribeRun(const char* side, const ConfigResults& config,
                        int run, const RunResult& r) {
  std::string line = std::string(side) + " " + std::to_string(config.stations) +
                     " x " + std::to_string(config.messages) + " x " +
                     std::to_string(config.message_bytes) + " B " +
                     FramingOf(config) + ", run " +
                     std::to_string(run) + ": ";
  // A failed run returns here with its error alone, since its figures may be partial.
  if (!r.ok) return line + "FAILED: " + r.error;
  line += Grouped(MessagesPerSecond(r)) + " msgs/s, " +
          Grouped(ReadsPerSecond(r)) + " reads/s, " + Micros(CpuPerMessage(r)) +
          " CPU/msg, " + Fixed(r.seconds, 2) + " s; connect " +
          Fixed(r.connect_seconds, 3) + " s";
  // The idle figures appear only if the run made idle polls; otherwise they would read as polls
  // that cost nothing.
  if (r.idle_polls > 0) {
    line += "; idle poll " + Nanos(r.idle_ns_per_poll) + " (CPU " +
            Nanos(r.idle_cpu_ns_per_poll) + ")";
  }
  line += "; checked " + Grouped(static_cast<double>(r.reads)) + " reads, " +
          std::to_string(r.exact_ends) + " exact ends";
  if (r.unplaced > 0) line += ", " + std::to_string(r.unplaced) + " unplaced";
  return line;
}

// Each title is printed even when its table turns out empty. Failures come last, after a blank
// line, so that they end the output.
void PrintTables(const std::vector<ConfigResults>& configs, std::FILE* out) {
  std::fprintf(out, "\nTransfer (from \"go\" to the last message read; medians)\n\n");
  PrintTransfer(configs, out);
  std::fprintf(out, "\nLines against blocks (driver ÷ reference ratios, "
                    "medians)\n\n");
  PrintFramings(configs, out);
  std::fprintf(out, "\nIdle poll (driver: a read start and a read finish on a "
                    "connected station with nothing queued; medians)\n\n");
  PrintIdle(configs, out);
  std::fprintf(out, "\nResident memory of the driver's worker, per "
                    "connected station (medians)\n\n");
  PrintMemory(configs, out);
  std::fprintf(out, "\nConnecting every station (medians)\n\n");
  PrintConnect(configs, out);
  std::fprintf(out, "\n");
  PrintFailures(configs, out);
}

// The benchmark's exit status rests on this: a single failed run in any configuration makes it
// false.
bool AllPassed(const std::vector<ConfigResults>& configs) {
  return std::all_of(configs.begin(), configs.end(),
                     [](const ConfigResults& c) {
                       return AllOk(c.reference) && AllOk(c.driver);
                     });
}

}  // namespace tcpmsg_bench
