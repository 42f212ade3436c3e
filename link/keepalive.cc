/*
 * Switches on TCP keepalive for a connected socket and sets its timing through the platform's own
 * calls. EnableKeepalive sets the portable option through asio, then passes the native handle to
 * SetTimes, which has one version for Windows and one for other systems. Failures come back as
 * system error codes, not exceptions.
 */
#include "link/keepalive.h"

#include <cerrno>

#include <asio/error.hpp>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <mstcpip.h>
#else
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <sys/socket.h>
#endif

namespace tcpmsg {
namespace link {
namespace {

#if defined(_WIN32)

#if !defined(TCP_KEEPCNT)
#define TCP_KEEPCNT 16  // ws2ipdef.h of newer SDKs
#endif

std::error_code LastError() {
  return std::error_code(WSAGetLastError(), asio::error::get_system_category());
}

std::error_code SetTimes(SOCKET s, const KeepaliveSettings& settings) {
  tcp_keepalive values{};
  values.onoff = 1;
  // This call takes milliseconds, unlike the socket options below: 30 s becomes 30000.
  values.keepalivetime = static_cast<ULONG>(
      std::chrono::milliseconds(settings.idle).count());
  values.keepaliveinterval = static_cast<ULONG>(
      std::chrono::milliseconds(settings.interval).count());
  DWORD returned = 0;
  if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
               &returned, nullptr, nullptr) != 0) {
    return LastError();
  }
  // Not known before Windows 10 1703: those keep their own count.
  const DWORD probes = static_cast<DWORD>(settings.probes);
  // The result is not checked: a system that refuses the count still has the idle and interval
  // times set above.
  setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT,
             reinterpret_cast<const char*>(&probes), sizeof probes);
  return {};
}

#else

std::error_code SetInt(int fd, int level, int name, int value) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) {
    return std::error_code(errno, asio::error::get_system_category());
  }
  return {};
}

std::error_code SetTimes(int fd, const KeepaliveSettings& settings) {
  // These options take whole seconds, so the counts go in unconverted.
  const int idle = static_cast<int>(settings.idle.count());
  const int interval = static_cast<int>(settings.interval.count());
  std::error_code error;
#if defined(TCP_KEEPIDLE)
  error = SetInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle);
#else
  error = SetInt(fd, IPPROTO_TCP, TCP_KEEPALIVE, idle);  // macOS
#endif
  // Each step runs only if the one before it succeeded, so the error returned is the first one.
  if (!error) error = SetInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval);
  if (!error) error = SetInt(fd, IPPROTO_TCP, TCP_KEEPCNT, settings.probes);
  return error;
}

#endif

}  // namespace

std::error_code EnableKeepalive(asio::ip::tcp::socket& socket,
                                const KeepaliveSettings& settings) {
  asio::error_code error;
  socket.set_option(asio::socket_base::keep_alive(true), error);
  if (error) return error;
  // The handle is only borrowed; the asio socket still owns and closes it.
  return SetTimes(socket.native_handle(), settings);
}

}  // namespace link
}  // namespace tcpmsg
