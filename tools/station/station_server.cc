/*
 * Accepts TCP clients and sends every broadcast message to each of them, with all socket work on
 * one I/O thread. A broadcast is posted to that thread, which puts one shared copy of the text
 * into each client's outbox; each client then writes its outbox in order, one message at a time.
 * Client objects and their map are touched only on that thread, so they need no lock, while atomic
 * counters tell callers how many clients there are and whether a backlog is full. A server runs
 * once: after Stop() it cannot be started again.
 */
#include "tools/station/station_server.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <asio.hpp>

namespace tcpmsg_tools {
namespace {

using asio::ip::tcp;

// Brackets keep an IPv6 address apart from the port: "::1" with port 4660 becomes "[::1]:4660".
std::string EndpointText(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

// One accepted connection. Lives on the I/O thread only; the server's map
// and the handlers in flight keep it alive.
class Client : public std::enable_shared_from_this<Client> {
 public:
  using ClosedFn = std::function<void(uint64_t id, const std::string& why)>;

  // full_clients is the server's count of clients whose outbox is full;
  // it outlives every client.
  Client(uint64_t id, tcp::socket socket, std::string peer,
         std::atomic<size_t>* full_clients, ClosedFn closed)
      : id_(id), socket_(std::move(socket)), peer_(std::move(peer)),
        full_clients_(full_clients), closed_(std::move(closed)) {}

  const std::string& peer() const { return peer_; }

  // Separate from the constructor because Read() calls shared_from_this(), which needs a
  // shared_ptr that already owns the client.
  void Begin() {
    std::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    Read();
  }

  void Send(const std::shared_ptr<const std::string>& message) {
    if (closed_flag_) return;
    outbox_.push_back(message);
    outbox_bytes_ += message->size();
    UpdateFull();
    // The message being written stays at the front until it is done, so a size of 1 means no write
    // is running. With A in flight, sending B makes the size 2 and starts nothing; A's handler
    // pops A and then writes B. Two writes at once could mix their bytes on the stream.
    if (outbox_.size() == 1) WriteFront();
  }

  // Idempotent. why is empty for an orderly close by the peer or the server.
  void Close(const std::string& why) {
    if (closed_flag_) return;
    // Set before the socket is closed, so handlers still to run see it and return without touching
    // the outbox or reporting a second time.
    closed_flag_ = true;
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    outbox_.clear();
    outbox_bytes_ = 0;
    // With the outbox empty this takes a full client out of the shared count; otherwise a client
    // that left would hold up the feed for good.
    UpdateFull();
    // The callback drops the map's reference. The object survives the call because the caller, a
    // handler or CloseAll(), holds another.
    closed_(id_, why);
  }

 private:
  // Full at the limit, and full until back to half of it, so the feed does
  // not start and stop on every message.
  void UpdateFull() {
    // Reaching either limit makes the client full, but both sizes must be down to half before it
    // stops being full. The full_ flag makes each change count once in full_clients_.
    const bool over = outbox_.size() >= StationServer::kOutboxMessages ||
                      outbox_bytes_ >= StationServer::kOutboxBytes;
    const bool under = outbox_.size() <= StationServer::kOutboxMessages / 2 &&
                       outbox_bytes_ <= StationServer::kOutboxBytes / 2;
    if (!full_ && over) {
      full_ = true;
      full_clients_->fetch_add(1);
    } else if (full_ && under) {
      full_ = false;
      full_clients_->fetch_sub(1);
    }
  }

  // What a client sends is thrown away, but a read must stay pending: it is how a disconnect is
  // noticed when nothing is being sent.
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(
        asio::buffer(discard_),
        [self](const std::error_code& error, size_t) {
          if (self->closed_flag_) return;
          if (error) {
            const bool orderly = error == asio::error::eof ||
                                 error == asio::error::operation_aborted;
            self->Close(orderly ? std::string() : error.message());
            return;
          }
          self->Read();
        });
  }

  // One message per write operation, never gathered with the next one, so
  // each goes out as one send.
  void WriteFront() {
    auto self = shared_from_this();
    // The handler keeps its own reference to the text, so the buffer stays valid even if Close()
    // clears the outbox during the write.
    std::shared_ptr<const std::string> message = outbox_.front();
    asio::async_write(
        socket_, asio::buffer(*message),
        [self, message](const std::error_code& error, size_t) {
          if (self->closed_flag_) return;
          if (error) {
            self->Close(error.message());
            return;
          }
          // Removed only once fully written, so the message in flight still counts towards the
          // backlog.
          self->outbox_.pop_front();
          self->outbox_bytes_ -= message->size();
          self->UpdateFull();
          if (!self->outbox_.empty()) self->WriteFront();
        });
  }

  const uint64_t id_;
  tcp::socket socket_;
  const std::string peer_;
  std::atomic<size_t>* const full_clients_;
  ClosedFn closed_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  size_t outbox_bytes_ = 0;
  bool full_ = false;
  bool closed_flag_ = false;
  char discard_[512];
};

// Accept errors that concern only the connection being accepted, not the
// listener: the next accept may well succeed at once.
bool OnlyThatConnection(const std::error_code& error) {
  return error == asio::error::connection_aborted ||
         error == asio::error::interrupted ||
         error == asio::error::would_block ||
         error == asio::error::try_again;
}

}  // namespace

struct StationServer::Impl {
  explicit Impl(LogFn log_fn) : log(std::move(log_fn)) {}

  void Log(const std::string& line) {
    if (log) log(line);
  }

  // Keeps one accept pending at a time; each handler starts the next, directly or through the
  // retry timer. The loop ends once the acceptor is closed.
  void Accept(std::atomic<size_t>* count, std::atomic<size_t>* full) {
    acceptor.async_accept([this, count, full](const std::error_code& error,
                                              tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (error && !OnlyThatConnection(error)) {
        RetryAcceptLater(error, count, full);
        return;
      }
      if (!error) {
        if (accept_failing) {
          accept_failing = false;
          Log("accepting clients again");
        }
        Add(std::move(socket), count, full);
      }
      Accept(count, full);
    });
  }

  // Out of descriptors (EMFILE, ENFILE) or memory: trying again at once
  // would fail again at once, so wait. One line per spell of failures.
  void RetryAcceptLater(const std::error_code& error,
                        std::atomic<size_t>* count,
                        std::atomic<size_t>* full) {
    if (!accept_failing) {
      accept_failing = true;
      Log("cannot accept clients (" + error.message() + "); trying again every " +
          std::to_string(kAcceptRetryMs) + " ms");
    }
    accept_retry.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
    accept_retry.async_wait([this, count, full](const std::error_code& waited) {
      // Cancelling sets the error, but a timer that had already expired can still deliver success,
      // so the acceptor is checked too.
      if (waited || !acceptor.is_open()) return;
      Accept(count, full);
    });
  }

  void Add(tcp::socket socket, std::atomic<size_t>* count,
           std::atomic<size_t>* full) {
    std::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string("?") : EndpointText(remote);
    const uint64_t id = next_id++;
    auto client = std::make_shared<Client>(
        id, std::move(socket), peer, full,
        [this, count](uint64_t closed_id, const std::string& why) {
          auto it = clients.find(closed_id);
          if (it == clients.end()) return;
          // Copied before the erase, which may release the client that owns the string.
          const std::string who = it->second->peer();
          clients.erase(it);
          count->store(clients.size());
          Log("client " + who + " disconnected" +
              (why.empty() ? std::string() : " (" + why + ")") + ", " +
              std::to_string(clients.size()) + " connected");
        });
    // Entered in the map before Begin(), so a later close finds the client there and its
    // "connected" line comes first.
    clients.emplace(id, client);
    count->store(clients.size());
    Log("client " + peer + " connected, " + std::to_string(clients.size()) +
        " connected");
    client->Begin();
  }

  // Must run on the I/O thread, like everything that touches the map. Closing the acceptor first
  // ends the accept loop, so no client is added afterwards.
  void CloseAll() {
    std::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    // Close() erases from the map, so walk a copy.
    const auto snapshot = clients;
    for (const auto& entry : snapshot) entry.second->Close(std::string());
  }

  LogFn log;
  asio::io_context io;
  // Keeps io.run() from returning for lack of work until Stop() resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work{
      io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  bool accept_failing = false;  // I/O thread only
  std::thread thread;
  std::map<uint64_t, std::shared_ptr<Client>> clients;  // I/O thread only
  uint64_t next_id = 1;
  std::mutex stop_mu;  // orders Start() and Stop() against each other
  bool started = false;
  bool stopped = false;
};

StationServer::StationServer(LogFn log) : impl_(new Impl(std::move(log))) {}

StationServer::~StationServer() { Stop(); }

bool StationServer::Start(const std::string& address, uint16_t port,
                          std::string* error) {
  std::lock_guard<std::mutex> lock(impl_->stop_mu);
  // A failed Start() leaves started false and the acceptor closed, so it may be tried again, for
  // example with another port. Stop() rules out any further start, even if none had succeeded.
  if (impl_->started || impl_->stopped) {
    *error = "the server was started before";
    return false;
  }
  std::error_code ec;
  tcp::resolver resolver(impl_->io);
  const auto results = resolver.resolve(
      address, std::to_string(port),
      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    *error = "cannot resolve " + address + ": " +
             (ec ? ec.message() : std::string("no address"));
    return false;
  }
  // Only the first address is used: a name that resolves to several is listened on at one of them.
  const tcp::endpoint endpoint = results.begin()->endpoint();
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec still holds the first failure when
  // the message is built.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor.local_endpoint(ec);
  if (ec) {
    *error = "cannot listen on " + EndpointText(endpoint) + ": " + ec.message();
    std::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  port_ = bound.port();
  address_ = bound.address().to_string();
  // The first accept is set up before the thread exists, so it cannot race with handlers.
  impl_->Accept(&client_count_, &full_clients_);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] {
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (...) {
        // A handler ran out of memory; keep serving the others.
      }
    }
  });
  impl_->started = true;
  return true;
}

size_t StationServer::Broadcast(const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(impl_->stop_mu);
    if (!impl_->started || impl_->stopped) return 0;
  }
  auto shared = std::make_shared<const std::string>(message);
  // Counted before posting and taken off only after every Send(), so a message is visible to
  // Backlogged() all the way from here into the outboxes.
  posted_messages_.fetch_add(1);
  posted_bytes_.fetch_add(shared->size());
  Impl* impl = impl_.get();
  asio::post(impl->io, [this, impl, shared] {
    // Walking the map itself is fine because Send() never closes a client and so never erases an
    // entry.
    for (const auto& entry : impl->clients) entry.second->Send(shared);
    posted_messages_.fetch_sub(1);
    posted_bytes_.fetch_sub(shared->size());
  });
  // The count at this moment; clients may come or go before the posted send runs.
  return client_count_.load();
}

// Takes no lock. Posted messages count as well, since a fast caller could otherwise pile them up
// before the I/O thread has filled an outbox.
bool StationServer::Backlogged() const {
  return full_clients_.load() > 0 ||
         posted_messages_.load() >= kOutboxMessages ||
         posted_bytes_.load() >= kOutboxBytes;
}

void StationServer::Stop() {
  // Held through the join below, so the log function, which the I/O thread calls, must not call
  // Stop() or Broadcast(): it would wait for a lock whose holder is waiting for that thread.
  std::lock_guard<std::mutex> lock(impl_->stop_mu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (!impl_->started) return;
  Impl* impl = impl_.get();
  // Posted because sockets and the map belong to the I/O thread. Once the guard is reset and the
  // cancelled handlers have run, io.run() returns and the join completes.
  asio::post(impl->io, [impl] { impl->CloseAll(); });
  impl->work.reset();
  impl->thread.join();
  client_count_.store(0);
}

}  // namespace tcpmsg_tools
