// tcpmsg_bench_stations: the benchmark's stations, in a process of their own.
//
//   tcpmsg_bench_stations STATIONS MESSAGES BYTES
//
// Opens one listener per station on 127.0.0.1 (a port each, so each station
// is an endpoint of its own) and prints "ports P1 P2 ...". Accepts one
// connection per station, closing each listener once it has accepted, and
// prints "accepted" when all are in. On "go" (standard input) every station
// sends its MESSAGES messages of BYTES bytes (bench/e2e/stream.h) flat out,
// one send per message with Nagle off, the stations in turn; "sent" when the
// last is written. On "close", or at the end of standard input, every
// connection is reset (no TIME_WAIT left behind for the next run's ports),
// "closed" is printed and the program ends.
//
// One thread, non-blocking sockets, one epoll set: a station whose socket
// is full waits for EPOLLOUT while the others go on.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/e2e/descriptor_limit.h"
#include "bench/e2e/station_io.h"
#include "bench/e2e/stream.h"

namespace tcpmsg_bench {
namespace {

// epoll data: what kind of descriptor, and which station.
constexpr uint64_t kCommandTag = 1ull << 32;
constexpr uint64_t kListenerTag = 2ull << 32;
constexpr uint64_t kConnectionTag = 3ull << 32;
constexpr uint64_t kIndexMask = 0xFFFFFFFFull;

struct Station {
  int listener = -1;
  int socket = -1;
  int next = 0;         // next message to send
  size_t written = 0;   // bytes of that message already sent
};

class Stations {
 public:
  explicit Stations(const StreamLayout& layout)
      : layout_(layout),
        stations_(static_cast<size_t>(layout.stations())),
        message_(static_cast<size_t>(layout.message_bytes())) {}

  void Run() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) Die("epoll_create1");
    Watch(STDIN_FILENO, EPOLLIN, kCommandTag);
    Listen();
    std::vector<epoll_event> events(1024);
    for (;;) {
      // Between passes of sends only a glance at the events; when nothing
      // can be sent, a wait.
      const bool can_send = sending_ && !ready_.empty();
      if (can_send && blocked_ == 0 && ++passes_since_glance_ < 64) {
        SendPass();
        continue;
      }
      passes_since_glance_ = 0;
      const int n = epoll_wait(epoll_, events.data(),
                               static_cast<int>(events.size()),
                               can_send ? 0 : -1);
      if (n < 0 && errno != EINTR) Die("epoll_wait");
      for (int i = 0; i < n; ++i) Handle(events[static_cast<size_t>(i)]);
      if (sending_ && !ready_.empty()) SendPass();
    }
  }

 private:
  void Watch(int fd, uint32_t events, uint64_t tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) Die("epoll_ctl");
  }

  void Listen() {
    std::string ports = "ports";
    for (size_t i = 0; i < stations_.size(); ++i) {
      int port = 0;
      stations_[i].listener = ListenOnLoopback(&port);
      Watch(stations_[i].listener, EPOLLIN, kListenerTag | i);
      ports += " " + std::to_string(port);
    }
    Say(ports);
  }

  void Handle(const epoll_event& ev) {
    const uint64_t tag = ev.data.u64 & ~kIndexMask;
    const size_t index = static_cast<size_t>(ev.data.u64 & kIndexMask);
    if (tag == kCommandTag) return Command();
    if (tag == kListenerTag) return Accept(index);
    if (ev.events & (EPOLLERR | EPOLLHUP)) {
      std::fprintf(stderr, "tcpmsg_bench_stations: station %zu: the host "
                   "closed its connection\n", index);
      std::exit(1);
    }
    --blocked_;
    ready_.push_back(index);
  }

  void Accept(size_t index) {
    Station& s = stations_[index];
    const int fd = accept4(s.listener, nullptr, nullptr,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return;
      Die("accept4");
    }
    SendAtOnce(fd);
    close(s.listener);  // also leaves the epoll set
    s.listener = -1;
    s.socket = fd;
    // In the set from now on, so that EPOLLOUT can be asked for later.
    Watch(fd, 0, kConnectionTag | index);
    if (++accepted_ == stations_.size()) {
      Say("accepted");
      StartIfReady();
    }
  }

  void Command() {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) CloseAll();  // the benchmark is gone
    commands_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = commands_.find('\n')) != std::string::npos) {
      const std::string word = commands_.substr(0, end);
      commands_.erase(0, end + 1);
      if (word == "go") {
        go_ = true;
        StartIfReady();
      } else if (word == "close") {
        CloseAll();
      }
    }
  }

  void StartIfReady() {
    if (!go_ || sending_ || accepted_ != stations_.size()) return;
    sending_ = true;
    for (size_t i = 0; i < stations_.size(); ++i) {
      if (layout_.messages() > 0) ready_.push_back(i);
    }
    if (ready_.empty()) Say("sent");
  }

  // One message (or what is left of one) from every station that can send.
  void SendPass() {
    still_ready_.clear();
    for (size_t index : ready_) {
      if (SendOne(index)) still_ready_.push_back(index);
    }
    ready_.swap(still_ready_);
    if (ready_.empty() && blocked_ == 0 && !done_) {
      done_ = true;
      Say("sent");
    }
  }

  // True while the station has more to send and its socket takes more.
  bool SendOne(size_t index) {
    Station& s = stations_[index];
    const size_t size = message_.size();
    layout_.Render(static_cast<int>(index),
                   static_cast<uint64_t>(s.next) * size, size, message_.data());
    const ssize_t n = send(s.socket, message_.data() + s.written,
                           size - s.written, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Die("send");
    }
    if (n > 0) s.written += static_cast<size_t>(n);
    if (s.written == size) {
      s.written = 0;
      if (++s.next == layout_.messages()) return false;
      return true;
    }
    // The socket is full: wait for room.
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLONESHOT;
    ev.data.u64 = kConnectionTag | index;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, s.socket, &ev) != 0) Die("epoll_ctl");
    ++blocked_;
    return false;
  }

  // Resets every connection, so no TIME_WAIT holds a port.
  [[noreturn]] void CloseAll() {
    for (Station& s : stations_) {
      if (s.socket >= 0) ResetAndClose(s.socket);
      if (s.listener >= 0) close(s.listener);
    }
    Say("closed");
    std::exit(0);
  }

  const StreamLayout& layout_;
  std::vector<Station> stations_;
  std::vector<char> message_;
  int epoll_ = -1;
  size_t accepted_ = 0;
  bool go_ = false;
  bool sending_ = false;
  bool done_ = false;
  size_t blocked_ = 0;
  int passes_since_glance_ = 0;
  std::vector<size_t> ready_;
  std::vector<size_t> still_ready_;
  std::string commands_;
};

int ReadArgument(const char* text, int min, int max, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
    std::fprintf(stderr, "tcpmsg_bench_stations: %s must be %d to %d\n", what,
                 min, max);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace
}  // namespace tcpmsg_bench

int main(int argc, char** argv) {
  using namespace tcpmsg_bench;
  if (argc != 5 || (std::string(argv[4]) != "lines" &&
                    std::string(argv[4]) != "blocks")) {
    std::fprintf(stderr, "usage: tcpmsg_bench_stations STATIONS MESSAGES BYTES "
                         "blocks|lines\n");
    return 2;
  }
  const int stations = ReadArgument(argv[1], 1, kMaxStations, "STATIONS");
  const int messages = ReadArgument(argv[2], 0, 1 << 30, "MESSAGES");
  const int bytes = ReadArgument(argv[3], kCellBytes, 1 << 20, "BYTES");
  if (bytes % kCellBytes != 0) {
    std::fprintf(stderr, "tcpmsg_bench_stations: BYTES must be a multiple of %d\n",
                 kCellBytes);
    return 2;
  }
  if (static_cast<uint64_t>(messages) * static_cast<uint64_t>(bytes) / kCellBytes >
      0xFFFFFFFFull) {
    std::fprintf(stderr, "tcpmsg_bench_stations: a stream of at most 64 GiB\n");
    return 2;
  }
  RaiseDescriptorLimit();
  const StreamLayout layout(stations, messages, bytes,
                            std::string(argv[4]) == "lines");
  Stations(layout).Run();
}
