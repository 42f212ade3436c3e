/*
 * Carries the library's own connect failures as std::error_code values and turns those, asio's and
 * the system's codes into short reason texts, falling back on the code's own message.
 */
#include "link/connect_error.h"

#include <asio/error.hpp>

namespace tcpmsg {
namespace link {
namespace {

class ConnectErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vexlink"; }
  std::string message(int value) const override {
    switch (static_cast<ConnectError>(value)) {
      case ConnectError::kUnresolvable:
        return "unresolvable";
      case ConnectError::kLookupsBusy:
        return "lookups busy";
    }
    // Reached for an int that matches no enumerator, 0 included.
    return "unknown";
  }
};

const std::error_category& Category() {
  // Categories compare by address, so every code must share this one instance for the test in
  // ConnectFailureReason to hold.
  static const ConnectErrorCategory category;
  return category;
}

}  // namespace

std::error_code make_error_code(ConnectError error) {
  // The enumerators start at 1 because an error_code of value 0 tests as success.
  return std::error_code(static_cast<int>(error), Category());
}

std::string ConnectFailureReason(const std::error_code& error) {
  if (error.category() == Category()) return error.message();
  if (error == asio::error::connection_refused) return "refused";
  if (error == asio::error::timed_out) return "timed out";
  if (error == asio::error::network_unreachable ||
      error == asio::error::host_unreachable) {
    return "unreachable";
  }
  return error.message();
}

std::string ConnectionEndReason(const std::error_code& error) {
  if (error == asio::error::eof) return "closed by peer";
  if (error == asio::error::connection_reset) return "reset";
  // Linux reports the end of the probes as ETIMEDOUT; Windows fails the
  // pending read with WSAENETRESET.
  if (error == asio::error::timed_out || error == asio::error::network_reset) {
    // The same timed_out code reads "timed out" in ConnectFailureReason, where no connection was
    // open yet.
    return "keepalive";
  }
  return error.message();
}

}  // namespace link
}  // namespace tcpmsg
