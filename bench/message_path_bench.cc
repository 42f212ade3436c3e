// In-process benchmarks of the driver: its objects with the system clock and
// thread id, as in the shipped driver, and a quiet link library
// (quiet_link.cc):
//
// MessagePath: one block received through HandTCPIntsExt, then the read
// finish that delivers a message. Parameters: text size, stations in the
// registry (the receiving station is the last one, so the lookup by handle
// walks them all), and messages already queued on it (steady state: each
// iteration appends one and delivers one).
//
// IdlePoll: a read start and a read finish on a connected station with
// nothing queued, the stations polled in turn as a host polls them.
// Parameter: stations in the registry.
//
//   make bench     (or build with -DTCPMSG_BENCH=ON and run bench/tcpmsg_bench)

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "driver/cycle_state.h"
#include "station/registry.h"
#include "tests/support/driver_reset.h"
#include "udrv.h"

namespace tcpmsg {
namespace {

// Opens the driver from its state at load and registers stations by read
// starts, in order; each is connected through the quiet link. Returns their
// names.
std::vector<std::string> OpenWithStations(int stations) {
  ResetDriverForTest();
  DriverConfig config{};
  int status = 0;
  UDrvOpen(0, &config, nullptr, &status);
  std::vector<std::string> names;
  for (int i = 0; i < stations; ++i) {
    names.push_back("station-" + std::to_string(i));
    UDrvReadGroupStart(names.back().c_str(), "RX", nullptr, 0, &status);
  }
  return names;
}

void MessagePath(benchmark::State& state) {
  const size_t text_size = static_cast<size_t>(state.range(0));
  const int stations = static_cast<int>(state.range(1));
  const int backlog = static_cast<int>(state.range(2));

  const std::vector<std::string> names = OpenWithStations(stations);
  void* handle = FindAddStation(names.back().c_str())->connection;
  std::vector<unsigned char> backlog_text(16, 'b');
  for (int i = 0; i < backlog; ++i) {
    HandTCPIntsExt(handle, backlog_text.data(), static_cast<int>(backlog_text.size()));
  }
  std::vector<unsigned char> text(text_size, 'x');
  DriverValue value{};
  int status = 0;

  for (auto _ : state) {
    HandTCPIntsExt(handle, text.data(), static_cast<int>(text.size()));
    UDrvReadGroupFinish(&value, 1, &status);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text_size));
  ResetDriverForTest();
}

BENCHMARK(MessagePath)
    ->ArgNames({"bytes", "stations", "queued"})
    ->ArgsProduct({{16, 64, 1024, 65536}, {1, 100, 10000}, {0, 100000}});

void IdlePoll(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));

  const std::vector<std::string> names = OpenWithStations(stations);
  const char* const addresses[] = {"1"};
  DriverValue value{};
  size_t next = 0;
  int status = 0;
  int start_result = 1;
  int finish_result = 0;

  for (auto _ : state) {
    const char* name = names[next].c_str();
    if (++next == names.size()) next = 0;
    start_result &= UDrvReadGroupStart(name, "RX", addresses, 1, &status);
    finish_result |= UDrvReadGroupFinish(&value, 1, &status);
  }
  if (start_result != 1 || finish_result != 0) {
    state.SkipWithError("a poll found its station not connected or not empty");
  }
  state.SetItemsProcessed(state.iterations());
  ResetDriverForTest();
}

BENCHMARK(IdlePoll)->ArgName("stations")->Arg(1)->Arg(100)->Arg(10000);

}  // namespace
}  // namespace tcpmsg

BENCHMARK_MAIN();
