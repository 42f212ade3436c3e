/*
 * Runs a loopback TCP server that writes numbered records to one live connection at a time and
 * notes, per connection, which of them count as delivered. The public methods mostly just set
 * flags and counters under mu_; the thread in Run picks these up at the start of a turn and does
 * the socket work. Once started, that thread alone uses live_ and listen_fd_ until the destructor
 * has joined it, while connections_ is shared and needs mu_. Sync is how a caller waits until its
 * earlier requests have been carried out.
 */
#include "tests/stress/record_station.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tcpmsg {
namespace test {
namespace {

// A breath between paced writes, so that most records arrive one per read.
constexpr auto kPace = std::chrono::microseconds(300);
// How long one turn of the station thread waits for a socket when it has
// nothing to write.
constexpr int kTurnMs = 1;

// Port 0 lets the kernel choose; Return passes the old port again, and SO_REUSEADDR lets that bind
// succeed while old connections linger in TIME_WAIT. The listener is non-blocking so that the
// accept loop in AcceptAll can end.
int ListenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// Linger switched on with zero seconds makes close drop unsent data and send a reset instead of a
// FIN.
void AbortiveClose(int fd) {
  const linger abort_now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
  ::close(fd);
}

}  // namespace

RecordStation::RecordStation(char tag) : tag_(tag) {
  listen_fd_ = ListenOn(0);
  if (listen_fd_ < 0) return;
  port_ = PortOf(listen_fd_);
  thread_ = std::thread([this] { Run(); });
}

RecordStation::~RecordStation() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  // The join comes first because the thread uses both descriptors without a lock.
  if (thread_.joinable()) thread_.join();
  if (live_.fd >= 0) AbortiveClose(live_.fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string RecordStation::name() const {
  return "127.0.0.1:" + std::to_string(port_);
}

// Counts add up over calls, but the latest paced value applies to everything still queued. Sending
// also lifts a pause.
void RecordStation::Send(int count, bool paced) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_ += count;
  paced_ = paced;
  paused_ = false;
}

void RecordStation::Pause() {
  std::lock_guard<std::mutex> lock(mu_);
  paused_ = true;
}

void RecordStation::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  want_reset_ = true;
}

void RecordStation::End() {
  std::lock_guard<std::mutex> lock(mu_);
  want_end_ = true;
}

// Cancels a Return not yet picked up. A Return made afterwards survives, and Run handles the
// vanish first, so both may fall into one turn.
void RecordStation::Vanish() {
  std::lock_guard<std::mutex> lock(mu_);
  want_vanish_ = true;
  want_return_ = false;
}

bool RecordStation::Return() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    want_return_ = true;
  }
  Sync();
  std::lock_guard<std::mutex> lock(mu_);
  return returned_ok_;
}

// Waits for a turn that began after this call, since Run reads the ticket together with the flags
// and reports it at the turn's end. False means that none finished within 10 seconds.
bool RecordStation::Sync() {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t ticket = ++sync_asked_;
  return synced_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return sync_done_ >= ticket; });
}

void RecordStation::BeginClose() {
  std::lock_guard<std::mutex> lock(mu_);
  closing_ = true;
}

// What a closing driver had not yet handed over may be lost, so connections not confirmed by now
// are tainted, and the ledger's Missing skips them.
void RecordStation::EndClose() {
  std::lock_guard<std::mutex> lock(mu_);
  closing_ = false;
  for (Connection& c : connections_) {
    if (!c.confirmed) c.tainted = true;
  }
}

void RecordStation::Forget() {
  std::lock_guard<std::mutex> lock(mu_);
  for (Connection& c : connections_) c.tainted = true;
}

std::vector<RecordStation::Connection> RecordStation::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

uint64_t RecordStation::written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return next_ - 1;
}

int RecordStation::queued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queued_;
}

void RecordStation::Run() {
  for (;;) {
    uint64_t ticket;
    bool reset, end, vanish, come_back, may_write, paced;
    {
      // Flags and ticket are taken under one lock, so a finished ticket covers the requests made
      // before it. Clearing the flags here makes each request act once.
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
      ticket = sync_asked_;
      reset = want_reset_;
      end = want_end_;
      vanish = want_vanish_;
      come_back = want_return_;
      want_reset_ = want_end_ = want_vanish_ = want_return_ = false;
      may_write = queued_ > 0 && !paused_;
      paced = paced_;
    }
    if (vanish) {
      if (listen_fd_ >= 0) ::close(listen_fd_);
      listen_fd_ = -1;
      reset = true;
    }
    if (reset && live_.fd >= 0) Finish(Ending::kReset);
    if (end && live_.fd >= 0 && !live_.half_closed) {
      ::shutdown(live_.fd, SHUT_WR);
      live_.half_closed = true;
      std::lock_guard<std::mutex> lock(mu_);
      Connection& c = connections_[live_.index];
      c.ended_by_station = true;
      c.delivered = c.last;
    }
    if (come_back && listen_fd_ < 0) {
      listen_fd_ = ListenOn(port_);
      std::lock_guard<std::mutex> lock(mu_);
      returned_ok_ = listen_fd_ >= 0;
    }

    // With a record to write, poll only looks and does not wait; otherwise it sleeps up to
    // kTurnMs, which keeps an idle station from spinning.
    const bool can_write = may_write && live_.fd >= 0 && !live_.half_closed;
    pollfd fds[2];
    int n = 0;
    if (listen_fd_ >= 0) fds[n++] = pollfd{listen_fd_, POLLIN, 0};
    const int live_slot = live_.fd >= 0 ? n : -1;
    if (live_.fd >= 0) fds[n++] = pollfd{live_.fd, POLLIN, 0};
    ::poll(fds, static_cast<nfds_t>(n), can_write ? 0 : kTurnMs);
    AcceptAll();
    // AcceptAll may have replaced live_, so the event can belong to the old connection. ReadPeer
    // then finds nothing on the new one and returns, as it reads without blocking.
    if (live_slot >= 0 && live_.fd >= 0 &&
        (fds[live_slot].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ReadPeer();
    }
    // Checked again because the steps above may have ended the connection. One record per turn
    // lets a pause, reset or stop take effect between records.
    if (can_write && live_.fd >= 0 && !live_.half_closed) {
      bool wrote = false;
      WriteOne(&wrote);
      if (wrote && paced) std::this_thread::sleep_for(kPace);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The ticket from the start of the turn is reported, not the current sync_asked_: a request
      // that came in meanwhile may not have been handled.
      if (ticket > sync_done_) {
        sync_done_ = ticket;
        synced_.notify_all();
      }
    }
  }
}

void RecordStation::AcceptAll() {
  if (listen_fd_ < 0) return;
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The driver connects again only once it has let the previous
    // connection go.
    if (live_.fd >= 0) Finish(Ending::kSuperseded);
    // Without this, Nagle's algorithm could hold small records back and merge them.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Bounds a send to a peer that has stopped reading, so the thread gets back to its flags. The
    // timeout ends the connection like any other failed send.
    const timeval patience{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    std::lock_guard<std::mutex> lock(mu_);
    Connection c;
    // Starts as an empty range: with next_ at 8, first is 8 and last and delivered are 7.
    c.first = next_;
    c.last = next_ - 1;
    c.delivered = next_ - 1;
    connections_.push_back(c);
    live_ = Live{};
    live_.fd = fd;
    live_.index = connections_.size() - 1;
  }
}

void RecordStation::ReadPeer() {
  char buffer[256];
  const ssize_t n = ::recv(live_.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) return;  // the driver never writes; nothing to do with it
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  Finish(n == 0 ? Ending::kPeerEnd : Ending::kPeerError);
}

void RecordStation::WriteOne(bool* wrote) {
  uint64_t number;
  {
    std::lock_guard<std::mutex> lock(mu_);
    number = next_;
  }
  const std::string record = tag_ + std::to_string(number) + ";";
  // Sent without mu_, so a blocking send does not hold up callers. If it fails, next_ and queued_
  // stay as they are, and the same number goes out first on the next connection.
  const ssize_t n = ::send(live_.fd, record.data(), record.size(), MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(record.size())) {
    live_.bytes += record.size();
    live_.ends.push_back(live_.bytes);
    std::lock_guard<std::mutex> lock(mu_);
    Connection& c = connections_[live_.index];
    c.last = number;
    if (!c.ended_by_station) c.delivered = number;
    ++next_;
    --queued_;
    *wrote = true;
    return;
  }
  if (n > 0) {
    // Some bytes of a record: the stream is no longer one of whole records. A
    // blocking socket with room for a few bytes never does this.
    live_.bytes += static_cast<uint64_t>(n);
  }
  Finish(Ending::kPeerError);
}

// Counts the records whose last byte the peer's TCP has acknowledged. With "A8;A9;A10;" sent, ends
// holds 3, 6 and 10; if 5 of the 10 bytes are unacknowledged, only A8 counts. A failed query gives
// 0, so nothing is demanded of the reader.
uint64_t RecordStation::AckedRecords() const {
  int unacked = 0;
  if (::ioctl(live_.fd, SIOCOUTQ, &unacked) != 0) return 0;
  const uint64_t acked = live_.bytes - static_cast<uint64_t>(unacked);
  uint64_t whole = 0;
  for (uint64_t end : live_.ends) {
    if (end > acked) break;
    ++whole;
  }
  return whole;
}

// Needs a live connection, and must be called without mu_, which it locks itself.
void RecordStation::Finish(Ending how) {
  const bool reset = how == Ending::kReset;
  // Has to be asked before the close, while the socket still exists.
  const uint64_t acked = reset ? AckedRecords() : 0;
  const bool was_half_closed = live_.half_closed;
  if (reset) {
    AbortiveClose(live_.fd);
  } else {
    ::close(live_.fd);
  }
  std::lock_guard<std::mutex> lock(mu_);
  Connection& c = connections_[live_.index];
  c.open = false;
  if (reset) {
    c.ended_by_station = true;
    c.reset = true;
    // With first 8 and one record acknowledged, delivered becomes 8; with none it is 7, the empty
    // range.
    c.delivered = c.first + acked - 1;
  } else if (was_half_closed) {
    // The peer closed its end cleanly after our FIN: it read up to the
    // end, unless a close of the driver closed it.
    if (how == Ending::kPeerEnd && !closing_) c.confirmed = true;
  } else {
    // Covers a superseded connection and a failed send as well as a close by the peer. Missing
    // passes over these when peer_ends_allowed is set.
    c.ended_by_peer = true;
  }
  live_ = Live{};
}

}  // namespace test
}  // namespace tcpmsg
