// The driver loaded by path as a host loads it and opened with a zeroed
// configuration, with the benchmark's two taps in front of its link
// library: the receiver tap counts the bytes and blocks handed to the
// driver (bench/e2e/receiver_tap.h), the free tap shows the texts the
// driver gives back (bench/flow/free_tap.h).

#ifndef TCPMSG_BENCH_FLOW_TAPPED_DRIVER_H_
#define TCPMSG_BENCH_FLOW_TAPPED_DRIVER_H_

#include <string>

#include "tools/host/driver_library.h"

namespace tcpmsg_bench {

class TappedDriver {
 public:
  TappedDriver() = default;
  TappedDriver(const TappedDriver&) = delete;
  TappedDriver& operator=(const TappedDriver&) = delete;

  // Loads, sets the taps and opens. False with a reason when the driver
  // does not load or a tap cannot be set.
  bool Open(const std::string& driver_path, std::string* error);

  // UDrvClose, once opened.
  void Close();

  const tcpmsg_tools::DriverApi& api() const { return library_.api(); }

 private:
  tcpmsg_tools::DriverLibrary library_;
  bool open_ = false;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_TAPPED_DRIVER_H_
