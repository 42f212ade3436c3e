/*
 * Loads the driver, puts both taps in place, opens it and connects the stations, undoing the work
 * through Stop if a step fails. The taps forward to functions looked up in the link library, so
 * the library must be loaded first. Stop has the stations close before the driver does.
 */
#include "bench/flow/tapped_driver.h"

#include "bench/e2e/driver_host.h"
#include "bench/e2e/receiver_tap.h"
#include "bench/flow/free_tap.h"
#include "udrv.h"

namespace tcpmsg_bench {
namespace {

// Bounds of waits; none of them is a measurement.
constexpr double kConnectLimitSeconds = 300;
constexpr int kAcceptTimeoutMs = 60000;
constexpr int kCloseTimeoutMs = 30000;

}  // namespace

bool TappedDriver::Start(const std::string& driver_path,
                         StationsChild& stations, std::string* error) {
  stations_ = &stations;
  names_ = LoopbackStationNames(stations.ports());
  int passes = 0;
  if (Open(driver_path, error) &&
      ConnectAll(api(), names_, kConnectLimitSeconds, &connect_seconds_,
                 &passes, error) &&
      stations.Await("accepted", kAcceptTimeoutMs, error)) {
    return true;
  }
  // A separate string keeps the reason for the failed start in error from being overwritten.
  std::string stop_error;
  Stop(&stop_error);
  return false;
}

bool TappedDriver::Open(const std::string& driver_path, std::string* error) {
  if (!library_.Load(driver_path, error)) return false;
  const auto set_receiver = reinterpret_cast<SetReceiverFn>(
      FindLinkOperation(driver_path, "VEXNETSetReceiver"));
  const auto link_free =
      reinterpret_cast<FreeFn>(FindLinkOperation(driver_path, "VEXNETFree"));
  if (set_receiver == nullptr || link_free == nullptr) {
    *error =
        "the link library the driver loaded lacks VEXNETSetReceiver or "
        "VEXNETFree";
    return false;
  }
  // Both must precede UDrvOpen, which registers the driver's receiver; ReceiverTapped then tells
  // whether that call was caught.
  SetLinkReceiverSetter(set_receiver);
  SetLinkFree(link_free);
  DriverConfig config{};
  char version[100] = {};
  int status = 0;
  api().UDrvOpen(0, &config, version, &status);
  // Set before the tap check, so a failure there still gets the driver closed by Stop.
  open_ = true;
  if (!ReceiverTapped()) {
    *error =
        "the driver did not register its receiver through "
        "VEXNETSetReceiver, so its bytes cannot be counted";
    return false;
  }
  return true;
}

bool TappedDriver::Stop(std::string* error) {
  bool answered = true;
  if (stations_ != nullptr) {
    answered = stations_->Tell("close", error) &&
               stations_->Await("closed", kCloseTimeoutMs, error);
    // Cleared even without an answer, so a second Stop does not ask again.
    stations_ = nullptr;
  }
  if (open_) api().UDrvClose();
  open_ = false;
  return answered;
}

}  // namespace tcpmsg_bench
