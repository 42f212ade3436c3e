// tcpmsg_bench_flow_stations: the flow benchmark's stations, in a process of
// their own.
//
//   tcpmsg_bench_flow_stations STATIONS flood|idle|flood-all SECONDS
//                              [SEND_BYTES]
//
// Opens one listener per station on 127.0.0.1 (a port each, so each station
// is an endpoint of its own) and prints "ports P1 P2 ...", accepts one
// connection per station (Nagle off), closing each listener once it has
// accepted, and prints "accepted". On "go" (standard input), for SECONDS:
//   - station 0 floods ("flood": the flood stream SEND_BYTES at a time,
//     default 1, one send each, flat out, on a thread of its own) or stays
//     silent ("idle");
//   - every other station sends a timed message every 100 ms, the stations'
//     sends spread evenly over the 100 ms (bench/flow/flow_stream.h).
// Then "sent FLOODBYTES TIMEDMESSAGES". With "flood-all" every station
// floods its own flood stream, all from one thread, and the line is
// "sent FLOODBYTES 0 B0 B1 ...": the total, then each station's bytes.
// On "close", or at the end of
// standard input, every connection is reset (no TIME_WAIT left behind),
// "closed" is printed and the program ends.
//
// A send blocks nobody: sockets are non-blocking; the flooder waits for
// room with a bounded poll, and a timed station's message that does not
// fit waits in its own buffer for the station's next turn.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/descriptor_limit.h"
#include "bench/e2e/station_io.h"
#include "bench/flow/flow_stream.h"

namespace tcpmsg_bench {
namespace {

constexpr uint64_t kPeriodNs = 100000000;  // between a station's messages
constexpr int kFloodSendsPerLook = 256;    // sends between looks at the clock
constexpr int kFlushMs = 10000;            // for what is left after SECONDS

// The next line of standard input; false at its end.
bool ReadCommand(std::string* pending, std::string* word) {
  for (;;) {
    const size_t end = pending->find('\n');
    if (end != std::string::npos) {
      word->assign(*pending, 0, end);
      pending->erase(0, end + 1);
      return true;
    }
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending->append(buffer, static_cast<size_t>(n));
  }
}

void SleepUntilNs(uint64_t when_ns) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(when_ns / 1000000000ull);
  at.tv_nsec = static_cast<long>(when_ns % 1000000000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) ==
         EINTR) {
  }
}

// Sends the flood stream, send_bytes per send, until deadline_ns; returns
// the bytes sent.
uint64_t Flood(int fd, size_t send_bytes, uint64_t deadline_ns) {
  std::vector<char> chunk(send_bytes);
  size_t filled = 0;  // of chunk, starting at the stream's offset sent
  uint64_t sent = 0;
  for (;;) {
    for (int i = 0; i < kFloodSendsPerLook; ++i) {
      for (; filled < send_bytes; ++filled)
        chunk[filled] = FloodByte(sent + filled);
      const ssize_t n = send(fd, chunk.data(), send_bytes, MSG_NOSIGNAL);
      if (n > 0) {
        // Keep what the socket did not take at the front of the chunk.
        const size_t taken = static_cast<size_t>(n);
        std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(taken),
                  chunk.end(), chunk.begin());
        filled = send_bytes - taken;
        sent += taken;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Full: the host is not reading. Wait for room, never past the end.
        const uint64_t now = MonotonicNs();
        if (now >= deadline_ns) return sent;
        pollfd p{fd, POLLOUT, 0};
        const int ms = static_cast<int>((deadline_ns - now) / 1000000 + 1);
        if (poll(&p, 1, ms) < 0 && errno != EINTR) Die("poll");
        break;
      }
      Die("flood send");
    }
    if (MonotonicNs() >= deadline_ns) return sent;
  }
}

// Every station sends its flood stream, send_bytes per send, until
// deadline_ns: the stations in turn, one send each, so that every
// connection's sends arrive spread out as separate small blocks where the
// host reads fast enough; when none has room, waits for one with a bounded
// poll. Returns each station's bytes.
std::vector<uint64_t> FloodAll(const std::vector<int>& fds, size_t send_bytes,
                               uint64_t deadline_ns) {
  struct Flooder {
    std::vector<char> chunk;
    size_t filled = 0;  // of chunk, starting at the stream's offset sent
    uint64_t sent = 0;
  };
  std::vector<Flooder> flooders(fds.size());
  for (Flooder& f : flooders) f.chunk.resize(send_bytes);
  std::vector<pollfd> full;
  for (;;) {
    full.clear();
    for (size_t s = 0; s < fds.size(); ++s) {
      Flooder& f = flooders[s];
      for (;;) {
        for (; f.filled < send_bytes; ++f.filled)
          f.chunk[f.filled] = FloodByte(f.sent + f.filled);
        const ssize_t n =
            send(fds[s], f.chunk.data(), send_bytes, MSG_NOSIGNAL);
        if (n > 0) {
          const size_t taken = static_cast<size_t>(n);
          std::copy(f.chunk.begin() + static_cast<std::ptrdiff_t>(taken),
                    f.chunk.end(), f.chunk.begin());
          f.filled = send_bytes - taken;
          f.sent += taken;
          break;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          full.push_back(pollfd{fds[s], POLLOUT, 0});
          break;
        }
        Die("flood send");
      }
    }
    const uint64_t now = MonotonicNs();
    if (now >= deadline_ns) break;
    if (full.size() == fds.size()) {
      // Every socket is full: the host is not reading. Wait for room.
      const int ms = static_cast<int>(
          std::min<uint64_t>((deadline_ns - now) / 1000000 + 1, 100));
      if (poll(full.data(), full.size(), ms) < 0 && errno != EINTR)
        Die("poll");
    }
  }
  std::vector<uint64_t> sent;
  for (const Flooder& f : flooders) sent.push_back(f.sent);
  return sent;
}

class Stations {
 public:
  Stations(int count, bool flood, bool flood_all, double seconds,
           size_t send_bytes)
      : flood_(flood),
        flood_all_(flood_all),
        seconds_(seconds),
        send_bytes_(send_bytes),
        listeners_(static_cast<size_t>(count), -1),
        sockets_(static_cast<size_t>(count), -1),
        timed_(static_cast<size_t>(count)) {}

  void Run() {
    Listen();
    AcceptAll();
    std::string pending;
    std::string word;
    while (word != "go") {
      if (!ReadCommand(&pending, &word)) CloseAll();
    }
    Send();
    while (word != "close") {
      if (!ReadCommand(&pending, &word)) break;
    }
    CloseAll();
  }

 private:
  struct Timed {
    uint32_t sequence = 0;
    std::string unsent;  // bytes the socket had no room for
  };

  void Listen() {
    std::string ports = "ports";
    for (int& fd : listeners_) {
      int port = 0;
      fd = ListenOnLoopback(&port);
      ports += " " + std::to_string(port);
    }
    Say(ports);
  }

  void AcceptAll() {
    size_t accepted = 0;
    std::vector<pollfd> waiting;
    std::vector<size_t> index;
    while (accepted < listeners_.size()) {
      waiting.clear();
      index.clear();
      for (size_t i = 0; i < listeners_.size(); ++i) {
        if (listeners_[i] < 0) continue;
        waiting.push_back(pollfd{listeners_[i], POLLIN, 0});
        index.push_back(i);
      }
      if (poll(waiting.data(), waiting.size(), -1) < 0) {
        if (errno == EINTR) continue;
        Die("poll");
      }
      for (size_t k = 0; k < waiting.size(); ++k) {
        if (waiting[k].revents == 0) continue;
        const size_t i = index[k];
        const int fd = accept4(listeners_[i], nullptr, nullptr,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
            continue;
          Die("accept4");
        }
        SendAtOnce(fd);
        close(listeners_[i]);
        listeners_[i] = -1;
        sockets_[i] = fd;
        ++accepted;
      }
    }
    Say("accepted");
  }

  // The sending span: the flooder on its thread, the timed stations here.
  void Send() {
    const uint64_t start = MonotonicNs();
    const uint64_t deadline = start + static_cast<uint64_t>(seconds_ * 1e9);
    if (flood_all_) {
      const std::vector<uint64_t> sent =
          FloodAll(sockets_, send_bytes_, deadline);
      uint64_t total = 0;
      std::string each;
      for (const uint64_t bytes : sent) {
        total += bytes;
        each += " " + std::to_string(bytes);
      }
      Say("sent " + std::to_string(total) + " 0" + each);
      return;
    }
    std::atomic<uint64_t> flood_bytes{0};
    std::thread flooder;
    if (flood_) {
      flooder = std::thread([&] {
        flood_bytes.store(Flood(sockets_[0], send_bytes_, deadline));
      });
    }
    uint64_t messages = 0;
    const size_t timed = sockets_.size() - 1;
    for (uint64_t period = start; timed > 0 && period < deadline;
         period += kPeriodNs) {
      for (size_t k = 0; k < timed; ++k) {
        const uint64_t due = period + kPeriodNs * k / timed;
        if (due >= deadline) break;
        if (MonotonicNs() < due) SleepUntilNs(due);
        SendTimed(k + 1);
        ++messages;
      }
    }
    FlushTimed();
    if (flooder.joinable()) flooder.join();
    Say("sent " + std::to_string(flood_bytes.load()) + " " +
        std::to_string(messages));
  }

  void SendTimed(size_t station) {
    Timed& t = timed_[station];
    char message[kTimedBytes];
    FormatTimed(static_cast<int>(station), t.sequence++, MonotonicNs(),
                message);
    t.unsent.append(message, kTimedBytes);
    Write(station);
  }

  // Writes what the station has unsent, as far as the socket takes it.
  void Write(size_t station) {
    std::string& unsent = timed_[station].unsent;
    while (!unsent.empty()) {
      const ssize_t n =
          send(sockets_[station], unsent.data(), unsent.size(), MSG_NOSIGNAL);
      if (n > 0) {
        unsent.erase(0, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Die("send");
    }
  }

  // After the span: what the timed stations still hold, within a bound.
  void FlushTimed() {
    const uint64_t deadline = MonotonicNs() + kFlushMs * 1000000ull;
    for (size_t i = 1; i < timed_.size(); ++i) {
      while (!timed_[i].unsent.empty()) {
        if (MonotonicNs() >= deadline) {
          errno = ETIMEDOUT;
          Die("station " + std::to_string(i) +
              " could not send its last messages");
        }
        pollfd p{sockets_[i], POLLOUT, 0};
        poll(&p, 1, 100);
        Write(i);
      }
    }
  }

  // Resets every connection, so no TIME_WAIT holds a port.
  [[noreturn]] void CloseAll() {
    for (int fd : sockets_) {
      if (fd >= 0) ResetAndClose(fd);
    }
    for (int fd : listeners_) {
      if (fd >= 0) close(fd);
    }
    Say("closed");
    std::exit(0);
  }

  const bool flood_;
  const bool flood_all_;
  const double seconds_;
  const size_t send_bytes_;
  std::vector<int> listeners_;
  std::vector<int> sockets_;
  std::vector<Timed> timed_;  // [0] unused: station 0 is the flooder
};

}  // namespace
}  // namespace tcpmsg_bench

int main(int argc, char** argv) {
  using namespace tcpmsg_bench;
  const auto usage = [] {
    std::fprintf(stderr,
                 "usage: tcpmsg_bench_flow_stations STATIONS "
                 "flood|idle|flood-all SECONDS [SEND_BYTES]\n");
    return 2;
  };
  if (argc != 4 && argc != 5) return usage();
  char* end = nullptr;
  const long stations = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || stations < 1 || stations > 0xFFFF) return usage();
  const std::string mode = argv[2];
  if (mode != "flood" && mode != "idle" && mode != "flood-all") return usage();
  const double seconds = std::strtod(argv[3], &end);
  if (*end != '\0' || !(seconds > 0 && seconds <= 86400)) return usage();
  long send_bytes = 1;
  if (argc == 5) {
    send_bytes = std::strtol(argv[4], &end, 10);
    if (*end != '\0' || send_bytes < 1 || send_bytes > (1 << 20))
      return usage();
  }
  RaiseDescriptorLimit();
  Stations(static_cast<int>(stations), mode == "flood", mode == "flood-all",
           seconds, static_cast<size_t>(send_bytes))
      .Run();
}
