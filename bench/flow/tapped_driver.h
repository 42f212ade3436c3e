// The driver loaded by path as a host loads it and opened with a zeroed
// configuration, with the benchmark's two taps in front of its link
// library: the receiver tap counts the bytes and blocks handed to the
// driver (bench/e2e/receiver_tap.h), the free tap shows the texts the
// driver gives back (bench/flow/free_tap.h). Used on the host's thread.

#ifndef TCPMSG_BENCH_FLOW_TAPPED_DRIVER_H_
#define TCPMSG_BENCH_FLOW_TAPPED_DRIVER_H_

#include <string>
#include <vector>

#include "bench/e2e/stations_child.h"
#include "tools/host/driver_library.h"

namespace tcpmsg_bench {

class TappedDriver {
 public:
  TappedDriver() = default;
  TappedDriver(const TappedDriver&) = delete;
  TappedDriver& operator=(const TappedDriver&) = delete;

  // Loads the driver, sets the taps, opens it and connects every station
  // of stations (which must outlive this object) with passes of read
  // starts, then waits until the stations have accepted every connection.
  // False with a reason when any step fails, after stopping what it
  // started.
  bool Start(const std::string& driver_path, StationsChild& stations,
             std::string* error);

  // Has the stations reset their connections, then closes the driver.
  // False with a reason when the stations did not answer.
  bool Stop(std::string* error);

  const tcpmsg_tools::DriverApi& api() const { return library_.api(); }
  // The stations' names, "127.0.0.1:port", by station index.
  const std::vector<std::string>& names() const { return names_; }
  double connect_seconds() const { return connect_seconds_; }

 private:
  bool Open(const std::string& driver_path, std::string* error);

  tcpmsg_tools::DriverLibrary library_;
  StationsChild* stations_ = nullptr;
  std::vector<std::string> names_;
  double connect_seconds_ = 0;
  bool open_ = false;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_TAPPED_DRIVER_H_
