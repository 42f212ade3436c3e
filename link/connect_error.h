// Why a connect attempt failed, where the system has no code for it, and the
// reason texts that the library's trace lines give.

#ifndef TCPMSG_LINK_CONNECT_ERROR_H_
#define TCPMSG_LINK_CONNECT_ERROR_H_

#include <string>
#include <system_error>

namespace tcpmsg {
namespace link {

enum class ConnectError {
  kUnresolvable = 1,  // the name gave no address
  kLookupsBusy,       // every lookup thread was taken
};

std::error_code make_error_code(ConnectError error);

// "refused", "timed out", "unresolvable", "lookups busy", "unreachable", or
// the system's message.
std::string ConnectFailureReason(const std::error_code& error);

// Why an open connection ended: "closed by peer", "reset", "keepalive" (the
// peer stopped answering keepalive probes), or the system's message.
std::string ConnectionEndReason(const std::error_code& error);

}  // namespace link
}  // namespace tcpmsg

namespace std {
template <>
struct is_error_code_enum<tcpmsg::link::ConnectError> : true_type {};
}  // namespace std

#endif  // TCPMSG_LINK_CONNECT_ERROR_H_
