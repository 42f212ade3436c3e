// A loopback listener that never answers a connect: the stand-in for a
// device that is switched off behind a router that drops its packets.
//
// It listens on 127.0.0.1 with a backlog of 0 and fills its accept queue
// with connections that nobody accepts. Linux then drops every further SYN,
// so a connect to port() neither succeeds nor fails until the connecting side
// gives up. POSIX only: Windows refuses such connects instead.

#ifndef TCPMSG_TESTS_SUPPORT_BLACKHOLE_LISTENER_H_
#define TCPMSG_TESTS_SUPPORT_BLACKHOLE_LISTENER_H_

#include <cstdint>
#include <vector>

namespace tcpmsg {
namespace test {

class BlackholeListener {
 public:
  // Listens and fills the queue; ok() tells whether both worked.
  BlackholeListener();
  ~BlackholeListener();

  BlackholeListener(const BlackholeListener&) = delete;
  BlackholeListener& operator=(const BlackholeListener&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;  // connections left in the accept queue
  std::uint16_t port_ = 0;
  bool ok_ = false;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_SUPPORT_BLACKHOLE_LISTENER_H_
