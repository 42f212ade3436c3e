// One run of the driver through every kind of entry point that traces, for
// the tests that the trace arrives complete, line for line, however the link
// library answers (or lacks) VEXNETTraceWanted.

#ifndef TCPMSG_TESTS_DRIVER_TRACE_SCENARIO_H_
#define TCPMSG_TESTS_DRIVER_TRACE_SCENARIO_H_

#include <cstdio>
#include <string>
#include <vector>

#include "driver/cycle_state.h"
#include "platform/test_clock.h"
#include "station/registry.h"
#include "tests/support/link_double.h"
#include "udrv.h"

namespace tcpmsg {
namespace test {

constexpr uint32_t kScenarioThreadId = 0x1A2B;

// Opens with a 2 s watchdog, reads a new station with two addresses, takes
// one block from it, gets a bad block and a byte-wise message and reads it,
// writes to the station, asks two address services, calls the four
// unsolicited entries, lets the watchdog drop the station, and closes, all on
// a thread whose identifier is kScenarioThreadId.
// Returns the station's record, whose address some lines carry.
inline CStationData* RunTracedScenario() {
  test_clock::SetThreadId(kScenarioThreadId);
  DriverConfig config{};
  config.ReplyTimeoutMs = 1000;
  config.FrameGapMs = 50;
  config.WatchdogSeconds = 2;
  char version[100];
  int status = -1;
  UDrvOpen(0, &config, version, &status);

  const char* addresses[] = {"12H", "7"};
  UDrvReadGroupStart("plc:4001", "RX", addresses, 2, &status);
  CStationData* station = CurrentStation();
  void* handle = LinkDouble::Instance().handle_for("plc", 4001);
  LinkDouble::Instance().Deliver(handle, "PUMP ON");
  DriverValue values[2] = {};
  UDrvReadGroupFinish(values, 2, &status);
  HandTCPIntsExt(reinterpret_cast<void*>(0xBAD), nullptr, -1);
  HandTCPInts(handle, 'O');
  HandTCPInts(handle, 'K');
  test_clock::Advance(100);
  HandTCPInts(handle, '!');
  // Read, so that no backlog keeps the connection from counting as silent.
  UDrvReadGroupFinish(values, 2, &status);

  DriverValue value{};
  UDrvWriteItemStart("plc:4001", "TX", "3", &value, &status);
  UDrvWriteItemFinish(&status);

  char header[16] = "rx";
  UDrvValidHeader(header);
  UDrvGetType("RX", "5H");

  UDrvExecuteMessage();
  UDrvGetUnsolicitedMessage();
  UDrvProcessUnsolicitedReadMessage();
  UDrvProcessUnsolicitedReadMessageExt();

  test_clock::Advance(2001);
  UDrvOnIdle();
  UDrvClose();
  return station;
}

// Every line the scenario writes, in order, station being the record that
// RunTracedScenario returned.
inline std::vector<std::string> ScenarioTrace(const CStationData* station) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(station));
  const std::string s = address;
  char bad[32];
  std::snprintf(bad, sizeof bad, "%p", reinterpret_cast<void*>(0xBAD));
  const std::vector<std::string> texts = {
      "LIRU Vigilancia puerto 2000mS",
      "GetHeader(plc:4001,RX) R:",
      "NEW STATION plc:4001 " + s,
      "GetAddress(12H)12H",
      "GetAddress(7)7",
      "HandIntsExt ERROR " + std::string(bad) + " <-1>",
      "NUEVO MENSAJE: {" + s + "}<1>OK!",
      "UDrvWriteItemStart(plc:4001|TX:3) 0 0 ",
      "GetHeader(plc:4001,TX) T:",
      "GetAddress(3)3",
      "FindAddStation plc:4001 0, " + s,
      "UDrvValidHeader(rx)",
      "GetHeader(,rx) R:",
      "GetHeader(0,RX) R:",
      "GetAddress(5H)5H",
      "UDrvGetType(RX:5H)",
      "UDrvExecuteMessage",
      "UDrvGetUnsolicitedMessage",
      "UDrvProcessUnsolicitedReadMessage",
      "UDrvProcessUnsolicitedReadMessageExt",
      "VEXNETDisconnect 2001",
  };
  std::vector<std::string> lines;
  for (const std::string& t : texts) lines.push_back("[ID: 1A2B] " + t);
  return lines;
}

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_DRIVER_TRACE_SCENARIO_H_
