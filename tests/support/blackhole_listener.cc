#include "tests/support/blackhole_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tcpmsg {
namespace test {
namespace {

// How long a filler connect may take before the queue counts as full.
constexpr int kSettleMs = 200;
// The queue of a backlog-0 listener holds one or two connections; more than
// this many completed connects means the listener is not dropping SYNs.
constexpr int kMaxFillers = 8;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Starts a non-blocking connect and waits kSettleMs for it. Returns the
// socket when it completed, -1 (socket closed) when it did not.
int ConnectWithinSettleTime(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) == 0) {
    return fd;
  }
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (poll(&p, 1, kSettleMs) == 1 &&
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
      error == 0) {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

BlackholeListener::BlackholeListener() {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) return;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  for (int i = 0; i < kMaxFillers; ++i) {
    const int fd = ConnectWithinSettleTime(port_);
    if (fd < 0) {
      ok_ = true;  // this connect went unanswered: the queue is full
      return;
    }
    fillers_.push_back(fd);
  }
}

BlackholeListener::~BlackholeListener() {
  for (const int fd : fillers_) close(fd);
  if (listener_ >= 0) close(listener_);
}

}  // namespace test
}  // namespace tcpmsg
