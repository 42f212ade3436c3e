// Loading and unloading the shipped driver by path, as a host does, with our
// link library and real stations on loopback:
// - a close and an unload leave nothing behind: no thread, no station, and
//   the driver is really unmapped;
// - an unload without a close leaves the driver loaded and working, instead
//   of leaving the link library's I/O thread to call unmapped code.
// This program links neither the driver nor the link library: the driver
// brings the link library in, and takes it out again, as in a host.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/e2e/loaded_driver.h"
#include "tests/e2e/test_station.h"
#include "tests/support/thread_count.h"

namespace tcpmsg {
namespace test {
namespace {

const char kDriver[] = TCPMSG_DRIVER_PATH;

// Before any test ran: one thread, or more where an emulator runs its own.
const int kThreadsAtStart = ThreadCount();

TEST(DriverLoadTest, HundredLoadOpenConnectCloseUnloadCyclesLeaveNoThread) {
  TestStation station;
  const int threads_before = ThreadCount();
  for (int cycle = 0; cycle < 100; ++cycle) {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    driver.Open();
    ASSERT_TRUE(driver.Connect(station.name())) << "cycle " << cycle;
    driver.Close();
    driver.Unload();
    ASSERT_FALSE(IsLoaded(kDriver)) << "cycle " << cycle;
  }
  EXPECT_EQ(station.WaitAccepted(100, 5000), 100);
  EXPECT_EQ(ThreadCountSettledAt(threads_before), threads_before);
}

TEST(DriverLoadTest, ReloadAfterCloseAndUnloadStartsEmpty) {
  TestStation station;
  station.SendOnAccept({"first"});
  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    driver.Open();
    EXPECT_EQ(driver.ReadUntil(station.name(), 5), "0001|first\n");
    EXPECT_EQ(driver.OnIdle(), 1);
    driver.Close();
  }
  ASSERT_FALSE(IsLoaded(kDriver));

  // Records survive a close: only a real unload forgets the station, whose
  // next message would otherwise be number 2.
  station.SendOnAccept({"second"});
  LoadedDriver driver(kDriver);
  ASSERT_TRUE(driver.ok()) << driver.error();
  driver.Open();
  EXPECT_EQ(driver.OnIdle(), 0);
  EXPECT_EQ(driver.ReadUntil(station.name(), 6), "0001|second\n");
  driver.Close();
}

TEST(DriverLoadTest, SecondOpenWithoutCloseHoldsTheDriverOnce) {
  {
    LoadedDriver driver(kDriver);
    ASSERT_TRUE(driver.ok()) << driver.error();
    driver.Open();
    driver.Open();
    driver.Close();
  }
  EXPECT_FALSE(IsLoaded(kDriver));
}

TEST(DriverLoadTest, OpenHoldsTheDriverUntilClose) {
  LoadedDriver driver(kDriver);
  ASSERT_TRUE(driver.ok()) << driver.error();
  driver.Open();
  LoadedDriver second(kDriver);  // a second reference, kept to call close
  driver.Unload();
  second.Unload();
  EXPECT_TRUE(IsLoaded(kDriver));
  LoadedDriver again(kDriver);
  ASSERT_TRUE(again.ok()) << again.error();
  again.Close();
  again.Unload();
  EXPECT_FALSE(IsLoaded(kDriver));
}

// Runs in a child process of its own: the driver it leaves loaded must not
// meet the other cases. Exit codes name what went wrong.
void UnloadWithoutCloseThenReceive() {
  TestStation station;
  {
    LoadedDriver host(kDriver);
    if (!host.ok()) std::exit(2);
    host.Open();
    if (!host.Connect(station.name())) std::exit(3);
    if (station.WaitAccepted(1, 5000) != 1) std::exit(4);
  }  // the host unloads without UDrvClose

  // The link library's I/O thread now delivers into the driver that the host
  // unloaded: were it unmapped, this would end the process.
  std::string sent;
  for (int i = 1; i <= 5; ++i) {
    const std::string block = "block " + std::to_string(i) + ";";
    if (station.Send(block) != 1) std::exit(6);
    sent += block;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!IsLoaded(kDriver)) std::exit(5);

  // A host that loads the driver again finds it as it was left: the station
  // is still there and has kept every block, in order.
  LoadedDriver host(kDriver);
  if (!host.ok()) std::exit(7);
  if (host.OnIdle() != 1) std::exit(8);
  const std::string values = host.ReadUntil(station.name(), sent.size());
  std::string joined;
  int expected_number = 1;
  for (size_t at = 0; at < values.size();) {
    const size_t end = values.find('\n', at);
    const std::string value = values.substr(at, end - at);
    if (std::strtol(value.c_str(), nullptr, 16) != expected_number++) std::exit(9);
    joined += value.substr(value.find('|') + 1);
    at = end + 1;
  }
  if (joined != sent) std::exit(10);
  host.Close();
  std::exit(0);
}

TEST(DriverLoadTest, UnloadWithoutCloseLeavesTheDriverWorking) {
  // A fresh process, not a fork of this one with its threads; a process
  // that has started no thread yet may simply fork, which is also the only
  // way under user-mode emulation, where a test cannot execute itself again.
  GTEST_FLAG_SET(death_test_style,
                 ThreadCount() == kThreadsAtStart ? "fast" : "threadsafe");
  EXPECT_EXIT(UnloadWithoutCloseThenReceive(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
