/*
 * Runs one connect attempt as a chain of callbacks that starts in Start and ends in Finish. Start
 * arms the deadline, then goes straight to ConnectTo for a numeric host or through the lookup and
 * OnLookedUp for a name. Deadline, lookup, connect and Cancel race each other; finished_ lets the
 * first one decide the result and turns the later ones into no-ops.
 */
#include "link/connector.h"

#include <utility>

#include <asio/connect.hpp>
#include <asio/error.hpp>

#include "link/connect_error.h"

namespace tcpmsg {
namespace link {

Connector::Connector(asio::io_context& io, Lookups& lookups,
                     const Endpoint& endpoint,
                     std::chrono::milliseconds timeout)
    : socket_(io),
      deadline_(io),
      lookups_(lookups),
      host_(endpoint.host),
      port_(endpoint.port),
      timeout_(timeout) {}

void Connector::Start(Done done) {
  done_ = std::move(done);
  // Needs the object to be owned by a shared_ptr already; the timer handler's copy keeps it alive
  // from here on.
  auto self = shared_from_this();
  deadline_.expires_after(timeout_);
  deadline_.async_wait(
      [self](const std::error_code& error) { self->OnDeadline(error); });

  // A numeric address never waits for a lookup.
  std::error_code not_numeric;
  const asio::ip::address address = asio::ip::make_address(host_, not_numeric);
  if (!not_numeric) return ConnectTo({address});

  std::weak_ptr<Connector> weak = self;
  const bool found = lookups_.Find(host_, [weak](const LookupResult& result) {
    if (auto attempt = weak.lock()) attempt->OnLookedUp(result);
  });
  // Here done runs before Start returns.
  if (!found) Finish(ConnectError::kLookupsBusy);
}

void Connector::Cancel() { Finish(asio::error::operation_aborted); }

void Connector::OnLookedUp(const LookupResult& result) {
  if (finished_) return;  // timed out meanwhile; the answer is remembered
  // An answer without addresses counts as a failed lookup, so ConnectTo gets at least one address.
  if (result.error || result.addresses.empty()) {
    return Finish(ConnectError::kUnresolvable);
  }
  ConnectTo(result.addresses);
}

void Connector::ConnectTo(const std::vector<asio::ip::address>& addresses) {
  std::vector<asio::ip::tcp::endpoint> endpoints;
  endpoints.reserve(addresses.size());
  for (const asio::ip::address& address : addresses) {
    endpoints.emplace_back(address, static_cast<unsigned short>(port_));
  }
  auto self = shared_from_this();
  asio::async_connect(
      socket_, endpoints,
      [self](const std::error_code& error, const asio::ip::tcp::endpoint&) {
        self->OnConnected(error);
      });
}

void Connector::OnConnected(const std::error_code& error) {
  if (finished_) return;
  Finish(error);
}

void Connector::OnDeadline(const std::error_code& error) {
  // Cancelling does not reach a wait that has already expired: its handler still comes without an
  // error, so finished_ is checked too.
  if (error == asio::error::operation_aborted || finished_) return;
  Finish(asio::error::timed_out);
}

void Connector::Finish(const std::error_code& error) {
  if (finished_) return;
  finished_ = true;
  // Lets the timer handler run now and drop its reference instead of holding the object for the
  // rest of the timeout.
  deadline_.cancel();
  if (error) {
    // Also ends asio::async_connect's walk over the remaining addresses.
    std::error_code ignored;
    socket_.close(ignored);
  }
  // Emptied before the call, so that what the callback captured is released when this returns, not
  // when the last handler lets go of the object.
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(error, std::move(socket_));
}

}  // namespace link
}  // namespace tcpmsg
