/*
 * Runs a set of loopback TCP servers on one I/O thread, each playing a scripted behaviour to the
 * clients it accepts. A connection goes from Accept through Greet to Stream, which is called again
 * from each write's handler until Finish, while Read watches for the peer's close. Behaviours,
 * clients and the release flag belong to the I/O thread, so public methods reach them through Run,
 * which blocks the caller. Counters are shared under a mutex, and each change wakes WaitUntil. A
 * behaviour must be set before the client connects, because a connection keeps the copy made at
 * its accept.
 */
#include "tests/faults/station_farm.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tcpmsg {
namespace test {

using asio::ip::tcp;

namespace {

// One accepted connection. Lives while a read or write handler holds it.
struct Client {
  Client(tcp::socket s, int station_index, StationFarm::Behaviour b)
      : socket(std::move(s)), station(station_index), behaviour(std::move(b)) {}
  tcp::socket socket;
  const int station;
  // A copy of its own, so the greeting's buffer stays valid during the write and a later
  // SetBehaviour leaves this connection alone.
  const StationFarm::Behaviour behaviour;
  // Reads only serve to notice the close; each one overwrites the bytes of the last.
  std::array<char, 4096> read_buffer{};
  int next = 0;               // next stream message
  std::string message;        // the one being written
  bool ended = false;         // the peer closed it (counted once)
  // Set by Stream when it is held back; ReleaseStreams clears it and resumes the stream.
  bool stream_waiting = false;
};

struct Counters {
  int accepted = 0;
  int ended = 0;
  int streams_done = 0;
};

}  // namespace

struct StationFarm::Impl {
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // Filled before the thread starts and unchanged afterwards, hence read without a lock.
  std::vector<int> ports;
  std::thread thread;

  // I/O thread only.
  std::vector<Behaviour> behaviours;
  // Entries stay after their socket closes, which is why Send and Reset test is_open().
  std::vector<std::vector<std::shared_ptr<Client>>> clients;
  // Never goes back to false: connections accepted after the release stream without waiting.
  bool released = false;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<Counters> counters;  // guarded by mu

  template <typename F>
  void Count(int station, F update) {
    {
      std::lock_guard<std::mutex> lock(mu);
      update(counters[static_cast<size_t>(station)]);
    }
    changed.notify_all();
  }

  // Runs f on the I/O thread and waits for its result.
  template <typename F>
  auto Run(F f) -> decltype(f()) {
    // The posted handler refers to this local task, so the caller has to wait here. Calling Run on
    // the I/O thread would hang, as that thread would wait for a task only it can run.
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  void Accept(int station) {
    auto& acceptor = *acceptors[static_cast<size_t>(station)];
    acceptor.async_accept([this, station](const asio::error_code& error,
                                          tcp::socket socket) {
      if (error) {
        // Out of descriptors or similar: try again unless closing.
        if (error != asio::error::operation_aborted) Accept(station);
        return;
      }
      asio::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto client = std::make_shared<Client>(
          std::move(socket), station, behaviours[static_cast<size_t>(station)]);
      // The behaviour is copied before the accept is counted, so a test that has seen accepted()
      // rise can set the next behaviour without changing this connection's.
      clients[static_cast<size_t>(station)].push_back(client);
      Count(station, [](Counters& c) { ++c.accepted; });
      Read(client);
      Greet(client);
      Accept(station);
    });
  }

  void Read(const std::shared_ptr<Client>& client) {
    client->socket.async_read_some(
        asio::buffer(client->read_buffer),
        [this, client](const asio::error_code& error, std::size_t) {
          if (!error) return Read(client);
          // Our own Reset or shutdown aborts the read too; only a close by
          // the other side counts as ended.
          if (error == asio::error::operation_aborted) return;
          if (client->ended) return;
          client->ended = true;
          Count(client->station, [](Counters& c) { ++c.ended; });
        });
  }

  void Greet(const std::shared_ptr<Client>& client) {
    // An empty greeting goes straight on to the stream; a failed greeting write ends the chain,
    // and no finished stream is counted.
    if (client->behaviour.greeting.empty()) return Stream(client);
    asio::async_write(client->socket,
                      asio::buffer(client->behaviour.greeting),
                      [this, client](const asio::error_code& error,
                                     std::size_t) {
                        if (!error) Stream(client);
                      });
  }

  // Writes one message per call and continues from the write's handler, so messages keep their
  // order. The text lives in the client because asio needs the buffer until the write is done.
  void Stream(const std::shared_ptr<Client>& client) {
    const Behaviour& b = client->behaviour;
    if (b.hold_stream && !released && client->next < b.stream_count) {
      client->stream_waiting = true;
      return;
    }
    // With stream_count 1024 and reset_at 512, messages 0 to 511 are written and the call with
    // next at 512 finishes. A negative reset_at lets the whole stream out before the reset.
    const bool cut = b.reset_after && b.reset_at >= 0 && client->next >= b.reset_at;
    if (client->next >= b.stream_count || cut) return Finish(client);
    client->message = b.stream(client->next++);
    asio::async_write(client->socket, asio::buffer(client->message),
                      [this, client](const asio::error_code& error,
                                     std::size_t) {
                        if (!error) Stream(client);
                      });
  }

  void Finish(const std::shared_ptr<Client>& client) {
    Count(client->station, [](Counters& c) { ++c.streams_done; });
    if (client->behaviour.reset_after) Abort(client);
  }

  static void Abort(const std::shared_ptr<Client>& client) {
    asio::error_code ignored;
    // Linger with a zero timeout makes close send a reset and drop unsent data, instead of closing
    // in the normal orderly way.
    client->socket.set_option(asio::socket_base::linger(true, 0), ignored);
    client->socket.close(ignored);
  }
};

StationFarm::StationFarm(int count) : impl_(new Impl) {
  const size_t n = static_cast<size_t>(count);
  impl_->behaviours.resize(n);
  impl_->clients.resize(n);
  impl_->counters.resize(n);
  // Port 0 lets the system pick a free port, which local_endpoint() reports after the bind.
  const tcp::endpoint any_port(asio::ip::make_address("127.0.0.1"), 0);
  for (size_t i = 0; i < n; ++i) {
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    acceptor->open(any_port.protocol());
    acceptor->bind(any_port);
    acceptor->listen(asio::socket_base::max_listen_connections);
    impl_->ports.push_back(acceptor->local_endpoint().port());
    impl_->acceptors.push_back(std::move(acceptor));
  }
  // Accepts are queued before the thread starts: nothing races with them, and run() finds work
  // instead of returning at once.
  for (int i = 0; i < count; ++i) impl_->Accept(i);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

StationFarm::~StationFarm() {
  // Sockets are closed on the I/O thread, the only one that uses them. After stop() the aborted
  // handlers are not run, and the join ends all use of the members before they are destroyed.
  asio::post(impl_->io, [this] {
    asio::error_code ignored;
    for (auto& acceptor : impl_->acceptors) acceptor->close(ignored);
    for (auto& list : impl_->clients) {
      for (auto& client : list) client->socket.close(ignored);
    }
    impl_->io.stop();
  });
  impl_->thread.join();
}

int StationFarm::size() const { return static_cast<int>(impl_->ports.size()); }

int StationFarm::port(int station) const {
  return impl_->ports[static_cast<size_t>(station)];
}

std::string StationFarm::name(int station) const {
  return "127.0.0.1:" + std::to_string(port(station));
}

void StationFarm::SetBehaviour(int station, Behaviour behaviour) {
  impl_->Run([this, station, &behaviour] {
    impl_->behaviours[static_cast<size_t>(station)] = std::move(behaviour);
    return 0;
  });
}

void StationFarm::ReleaseStreams() {
  impl_->Run([this] {
    impl_->released = true;
    for (auto& list : impl_->clients) {
      for (auto& client : list) {
        if (!client->stream_waiting) continue;
        client->stream_waiting = false;
        impl_->Stream(client);
      }
    }
    return 0;
  });
}

// Returns how many open clients were written to without error, 0 at once if there are none. Call
// it only when the greeting and stream are through, since two async_write calls on one socket may
// mix their bytes. There is no timeout.
int StationFarm::Send(int station, const std::string& bytes) {
  // The writes run on the I/O thread; this thread waits for all of them.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    int outstanding = 0;
    int succeeded = 0;
  };
  auto pending = std::make_shared<Pending>();
  auto data = std::make_shared<std::string>(bytes);
  impl_->Run([this, station, pending, data] {
    for (auto& client : impl_->clients[static_cast<size_t>(station)]) {
      if (!client->socket.is_open()) continue;
      {
        std::lock_guard<std::mutex> lock(pending->mu);
        // Counted on the thread that also runs the write handlers, and Run returns after the whole
        // loop, so the wait below cannot see zero before every write has been started.
        ++pending->outstanding;
      }
      asio::async_write(client->socket, asio::buffer(*data),
                        [pending, data, client](const asio::error_code& error,
                                                std::size_t) {
                          std::lock_guard<std::mutex> lock(pending->mu);
                          --pending->outstanding;
                          if (!error) ++pending->succeeded;
                          pending->cv.notify_all();
                        });
    }
    return 0;
  });
  std::unique_lock<std::mutex> lock(pending->mu);
  pending->cv.wait(lock, [&] { return pending->outstanding == 0; });
  return pending->succeeded;
}

// Returns how many connections it cut; a second call skips those. A client that the peer has
// closed still has an open socket here and is counted. The aborted reads do not raise ended().
int StationFarm::Reset(int station) {
  return impl_->Run([this, station] {
    int n = 0;
    for (auto& client : impl_->clients[static_cast<size_t>(station)]) {
      if (!client->socket.is_open()) continue;
      Impl::Abort(client);
      ++n;
    }
    return n;
  });
}

int StationFarm::accepted(int station) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->counters[static_cast<size_t>(station)].accepted;
}

int StationFarm::ended(int station) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->counters[static_cast<size_t>(station)].ended;
}

int StationFarm::streams_done(int station) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->counters[static_cast<size_t>(station)].streams_done;
}

int StationFarm::total_accepted() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Summed under one lock, so the total is a single moment's figure across all stations.
  int n = 0;
  for (const Counters& c : impl_->counters) n += c.accepted;
  return n;
}

int StationFarm::total_ended() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  for (const Counters& c : impl_->counters) n += c.ended;
  return n;
}

int StationFarm::total_streams_done() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  for (const Counters& c : impl_->counters) n += c.streams_done;
  return n;
}

bool StationFarm::WaitUntil(const std::function<bool()>& done,
                            int timeout_ms) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(impl_->mu);
  for (;;) {
    // done() runs unlocked because it may call accepted() or the totals, which take this same
    // mutex. A change signalled before the lock is taken again is missed, but the next timed look
    // finds it.
    lock.unlock();
    if (done()) return true;
    lock.lock();
    // Re-test at least every 10 ms: done() may look at things other than
    // the farm's counters.
    const auto wake = std::min(
        deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    if (impl_->changed.wait_until(lock, wake) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last look at the deadline, so a condition met during the final wait still counts; even
      // a timeout of 0 tests done().
      return done();
    }
  }
}

}  // namespace test
}  // namespace tcpmsg
