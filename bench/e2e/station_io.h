// What the benchmarks' station programs share: their status lines to the
// benchmark, their end on a failed system call, and their sockets on
// loopback. Linux only, like the programs.

#ifndef TCPMSG_BENCH_E2E_STATION_IO_H_
#define TCPMSG_BENCH_E2E_STATION_IO_H_

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tcpmsg_bench {

// "<program>: <what>: <errno's text>" on standard error, then exit 1.
[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name,
               what.c_str(), std::strerror(errno));
  std::exit(1);
}

// One status line to the benchmark, on standard output.
inline void Say(const std::string& line) {
  const std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("writing to the benchmark");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// A non-blocking listener on 127.0.0.1, on a port the kernel picks, which
// goes to *port.
inline int ListenOnLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Die("bind");
  }
  if (listen(fd, 8) != 0) Die("listen");
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    Die("getsockname");
  }
  *port = ntohs(bound.sin_port);
  return fd;
}

// An accepted connection sends each send at once (Nagle off).
inline void SendAtOnce(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes a connection with a reset: linger 0 sends RST, so neither side
// keeps a TIME_WAIT entry that would hold a port.
inline void ResetAndClose(int fd) {
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_STATION_IO_H_
