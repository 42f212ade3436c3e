// The network behind the link double in the sequence fuzz target, and the
// model's own copy of it: endpoints that answer connects or not,
// connections that their station ends, handles never reused.
//
// Where a host can tell, it behaves as our link library does: a connect
// while the library is not running (before VEXNETInit, after
// VEXNETShutdown) gives 0; a connect to an endpoint with a live connection
// gives that connection's handle; otherwise a new connection with a new
// handle, unless the endpoint refuses; VEXNETDisconnect and VEXNETShutdown
// close connections, and a station may end its own. An endpoint may also
// fail every connect, its live connection's too, as another vendor's
// library might: the driver must cope with that as well.
//
// Single-threaded: the target calls into the driver from one thread, and
// the link double calls the network on that thread.

#ifndef TCPMSG_FUZZ_SCRIPTED_NETWORK_H_
#define TCPMSG_FUZZ_SCRIPTED_NETWORK_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/link_double.h"

namespace tcpmsg {
namespace fuzz {

class ScriptedNetwork : public test::LinkDouble::Network {
 public:
  using Endpoint = std::pair<std::string, int>;  // host, port
  enum Mode : uint8_t { kAnswers, kRefusesNew, kFailsAll, kModes };

  void* Connect(const std::string& host, int port) override;
  void Disconnect(void* handle) override;
  void Init() override { running_ = true; }
  void Shutdown() override;

  // The station at e closes its connection: the library releases it.
  void End(const Endpoint& e);
  void SetMode(const Endpoint& e, Mode mode) { endpoints_[e].mode = mode; }

  // The endpoint's live connection, else the last one it had; null if none.
  void* Latest(const Endpoint& e) const;
  // The i-th handle given out, modulo their number; null if none.
  void* Given(size_t i) const;
  // A handle never given out: given-out handles are multiples of 16.
  static void* Stranger(size_t n) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x0BAD0001u + 2 * n));
  }

  // The handles VEXNETDisconnect was called with since the last call.
  std::set<void*> TakeClosed();

  // Empty when both networks are in the same state (running, handles given
  // out, live connections); otherwise the first difference, this network
  // named as `mine`, the other as `theirs`.
  std::string Difference(const ScriptedNetwork& other, const char* mine,
                         const char* theirs) const;

  // "0x1010 (plc1:4660)", for messages.
  std::string Describe(void* handle) const;

 private:
  struct State {
    Mode mode = kAnswers;
    void* live = nullptr;
    void* latest = nullptr;
  };

  bool running_ = false;
  std::map<Endpoint, State> endpoints_;
  std::vector<void*> given_;
  std::map<void*, Endpoint> endpoint_of_;
  std::set<void*> closed_;
};

}  // namespace fuzz
}  // namespace tcpmsg

#endif  // TCPMSG_FUZZ_SCRIPTED_NETWORK_H_
