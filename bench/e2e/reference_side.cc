#include "bench/e2e/reference_side.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/e2e/host_rounds.h"
#include "bench/e2e/stopwatch.h"

namespace tcpmsg_bench {
namespace {

constexpr size_t kReadBufferBytes = 64 * 1024;
constexpr size_t kValueBytes = 88;
constexpr int kEventsPerWait = 256;

// One block read from a station: its number and a copy of its bytes,
// zero-terminated, owned by the queue until the host frees it.
struct Block {
  uint32_t number;
  char* text;
};

// The stations' queues. mu guards queues and numbers; bytes and blocks are
// written under mu too and read by the host without it.
struct Queues {
  explicit Queues(size_t stations) : queues(stations), numbers(stations, 0) {}

  std::mutex mu;
  std::vector<std::deque<Block>> queues;
  std::vector<uint32_t> numbers;
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> blocks{0};
};

// The epoll thread and the sockets it reads. With lines, each read is cut
// into lines as the link library cuts them (an end at LF, CR or CR LF, left
// out; empty lines skipped; a line not yet ended kept for the next read).
class Receiver {
 public:
  Receiver(const std::vector<int>& sockets, Queues* queues, bool lines)
      : sockets_(sockets),
        queues_(queues),
        lines_(lines),
        partial_(lines ? sockets.size() : 0),
        after_cr_(lines ? sockets.size() : 0, false) {}

  ~Receiver() {
    if (thread_.joinable()) Stop();
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
  }

  bool Start(std::string* error) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
      *error = std::string("epoll: ") + std::strerror(errno);
      return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = sockets_.size();  // past every station: the wake-up
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    for (size_t i = 0; i < sockets_.size(); ++i) {
      ev.data.u64 = i;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, sockets_[i], &ev) != 0) {
        *error = std::string("epoll_ctl: ") + std::strerror(errno);
        return false;
      }
    }
    thread_ = std::thread(&Receiver::Run, this);
    return true;
  }

  void Stop() {
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) std::perror("eventfd");
    thread_.join();
  }

 private:
  void Run() {
    std::vector<char> buffer(kReadBufferBytes);
    epoll_event events[kEventsPerWait];
    for (;;) {
      const int n = epoll_wait(epoll_, events, kEventsPerWait, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      for (int e = 0; e < n; ++e) {
        const size_t station = static_cast<size_t>(events[e].data.u64);
        if (station == sockets_.size()) return;
        ReadOnce(station, buffer.data());
      }
    }
  }

  // One read per readiness, as a reactor does; level-triggered epoll
  // reports the socket again while more is waiting.
  void ReadOnce(size_t station, char* buffer) {
    const int fd = sockets_[station];
    const ssize_t n = read(fd, buffer, kReadBufferBytes);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // ended: nothing more
      return;
    }
    const size_t length = static_cast<size_t>(n);
    if (lines_) return QueueLines(station, buffer, length);
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) std::abort();
    std::memcpy(text, buffer, length);
    text[length] = '\0';
    std::lock_guard<std::mutex> lock(queues_->mu);
    const uint32_t number = ++queues_->numbers[station];
    queues_->queues[station].push_back(Block{number, text});
    queues_->blocks.fetch_add(1, std::memory_order_relaxed);
    queues_->bytes.fetch_add(length, std::memory_order_release);
  }

  void QueueLines(size_t station, const char* data, size_t length) {
    std::string& partial = partial_[station];
    std::vector<Block> blocks;
    uint64_t bytes = 0;
    const char* p = data;
    const char* const end = data + length;
    while (p != end) {
      if (after_cr_[station]) {
        after_cr_[station] = false;
        if (*p == '\n') {
          ++p;
          continue;
        }
      }
      const char* stop = p;
      while (stop != end && *stop != '\n' && *stop != '\r') ++stop;
      if (stop == end) {
        partial.append(p, end);
        break;
      }
      after_cr_[station] = *stop == '\r';
      const size_t piece = static_cast<size_t>(stop - p);
      const size_t line = partial.size() + piece;
      if (line > 0) {
        char* text = static_cast<char*>(std::malloc(line + 1));
        if (text == nullptr) std::abort();
        std::memcpy(text, partial.data(), partial.size());
        std::memcpy(text + partial.size(), p, piece);
        text[line] = '\0';
        partial.clear();
        blocks.push_back(Block{0, text});
        bytes += line;
      }
      p = stop + 1;
    }
    if (blocks.empty()) return;
    std::lock_guard<std::mutex> lock(queues_->mu);
    for (Block& block : blocks) {
      block.number = ++queues_->numbers[station];
      queues_->queues[station].push_back(block);
    }
    queues_->blocks.fetch_add(blocks.size(), std::memory_order_relaxed);
    queues_->bytes.fetch_add(bytes, std::memory_order_release);
  }

  const std::vector<int>& sockets_;
  Queues* const queues_;
  const bool lines_;
  // Per station, on the epoll thread only.
  std::vector<std::string> partial_;
  std::vector<bool> after_cr_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

// The host's calls on the stations, for MeasureTransfer.
class ReferenceHost {
 public:
  explicit ReferenceHost(Queues* queues) : queues_(queues) {}

  // The sockets stay connected: nothing to do but remember the station.
  bool Start(int station) {
    station_ = static_cast<size_t>(station);
    return true;
  }

  const char* Finish() {
    Block block;
    {
      std::lock_guard<std::mutex> lock(queues_->mu);
      std::deque<Block>& queue = queues_->queues[station_];
      if (queue.empty()) return nullptr;
      block = queue.front();
      queue.pop_front();
    }
    std::snprintf(value_, sizeof value_, "%04X|%s", block.number, block.text);
    std::free(block.text);
    return value_;
  }

  uint64_t arrived_bytes() const {
    return queues_->bytes.load(std::memory_order_acquire);
  }
  uint64_t arrived_blocks() const {
    return queues_->blocks.load(std::memory_order_relaxed);
  }

 private:
  Queues* const queues_;
  size_t station_ = 0;
  char value_[kValueBytes] = {};
};

// Connects one socket per station, blocking, then makes it non-blocking.
bool ConnectAll(const std::vector<int>& ports, std::vector<int>* sockets,
                RunResult* result) {
  Stopwatch watch;
  watch.Start();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int port : ports) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      result->Fail(std::string("socket: ") + std::strerror(errno));
      return false;
    }
    sockets->push_back(fd);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      result->Fail("connect to port " + std::to_string(port) + ": " +
                   std::strerror(errno));
      return false;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  watch.Stop();
  result->connect_seconds = watch.seconds();
  result->connect_passes = 1;
  return true;
}

}  // namespace

RunResult RunReferenceSide(const StreamLayout& layout,
                           StationsChild& stations) {
  RunResult result;
  result.ok = true;
  std::vector<int> sockets;
  Queues queues(static_cast<size_t>(layout.stations()));
  if (ConnectAll(stations.ports(), &sockets, &result)) {
    Receiver receiver(sockets, &queues, layout.lines());
    std::string error;
    if (receiver.Start(&error)) {
      ReferenceHost host(&queues);
      MeasureTransfer(host, layout, stations, kValueBytes - 1, &result);
      receiver.Stop();
    } else {
      result.Fail(error);
    }
  }
  CloseStations(stations, &result);
  for (int fd : sockets) close(fd);
  return result;
}

}  // namespace tcpmsg_bench
