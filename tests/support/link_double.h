// A scripted stand-in for the link library, for unit tests of the driver.
//
// Linking link_double.cc gives the test binary the ten VEXNET operations. The
// double records every call and trace line, returns scripted connect results
// (or hands connects to a network of the test's own), can make allocations
// fail, and delivers data to the registered receiver
// when the test asks, on the test's own thread.
//
// Thread safety: every member takes the double's own mutex, so a test may
// drive deliveries from a second thread.

#ifndef TCPMSG_TESTS_SUPPORT_LINK_DOUBLE_H_
#define TCPMSG_TESTS_SUPPORT_LINK_DOUBLE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/vexlink.h"

namespace tcpmsg {
namespace test {

class LinkDouble {
 public:
  static LinkDouble& Instance();

  // Forgets calls, traces and scripts; frees nothing the driver still holds.
  void Reset();

  // Scripted answers for connects. A script queued for (host, port) is used
  // by the next VEXNETConnect / VEXNETConnectEx to it; without one, the
  // default answer is used (handle_default: 0 = fail; otherwise a fresh
  // handle is made per endpoint and kept while "connected").
  void ScriptConnect(const std::string& host, int port, void* handle);
  void ScriptConnectEx(const std::string& host, int port, void* handle);
  void SetConnectDefault(bool succeed);

  // Runs during every successful connect, after the handle is chosen and
  // before the connect returns: a link library may deliver a new
  // connection's first data that early.
  void SetDuringConnect(std::function<void(void* handle)> hook);

  // Runs in every VEXNETFree of a block, on the freeing thread, before the
  // block is freed: a link library may do work of its own there (wake a
  // paused connection).
  void SetOnFree(std::function<void()> hook);

  // A network of the test's own behind the double. While one is set, it
  // answers every VEXNETConnect and VEXNETConnectEx in place of the scripts
  // and the default answer, and it is told of every VEXNETDisconnect,
  // VEXNETInit and VEXNETShutdown; the double still records each call. Its
  // functions run on the calling thread, without the double's mutex, and
  // before SetDuringConnect's hook. The network must outlive its setting;
  // SetNetwork(nullptr) and Reset() remove it.
  class Network {
   public:
    virtual ~Network() = default;
    virtual void* Connect(const std::string& host, int port) = 0;
    virtual void Disconnect(void* handle) = 0;
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
  };
  void SetNetwork(Network* network);
  Network* network() const;

  // Makes the next n VEXNETAlloc calls fail.
  void FailAllocations(int n);

  // Calls the registered receiver as the link library would.
  void Deliver(void* handle, const std::string& bytes);

  std::vector<std::string> trace_lines() const;   // full lines, with "[ID: ...] "
  std::vector<std::string> trace_texts() const;   // with that prefix removed
  std::vector<std::string> calls() const;         // "Connect host:port", ...
  void ClearCalls();
  int CallCount(const std::string& prefix) const;
  std::vector<void*> disconnected() const;
  int live_blocks() const;                        // allocated, not yet freed
  int frees() const;                              // VEXNETFree calls
  int timeout_ms() const;
  VexnetReceiver receiver() const;
  void* handle_for(const std::string& host, int port) const;

  // Used by the C functions.
  void* OnConnect(const char* kind, const char* host, int port,
                  std::map<std::pair<std::string, int>, std::deque<void*>>* scripts);
  void Record(const std::string& call);

  mutable std::mutex mu;
  std::vector<std::string> lines_;
  std::vector<std::string> calls_;
  std::vector<void*> disconnected_;
  std::map<std::pair<std::string, int>, std::deque<void*>> connect_scripts_;
  std::map<std::pair<std::string, int>, std::deque<void*>> connect_ex_scripts_;
  std::map<std::pair<std::string, int>, void*> default_handles_;
  bool connect_default_ = true;
  uintptr_t next_handle_ = 0x100;
  int fail_allocations_ = 0;
  int live_blocks_ = 0;
  int frees_ = 0;
  std::function<void(void*)> during_connect_;
  std::function<void()> on_free_;
  Network* network_ = nullptr;
  int timeout_ms_ = 0;
  VexnetReceiver receiver_ = nullptr;
};

// The double's answer to VEXNETTraceWanted, kept apart from LinkDouble's
// mutex: the driver asks it on every trace line, from any thread. The driver
// finds the query at run time, by name, only where the test program exports
// it (-Wl,--export-dynamic-symbol=VEXNETTraceWanted); elsewhere the double is
// a link library without the query.
class TraceWantedDouble {
 public:
  static TraceWantedDouble& Instance();

  // What the query answers; true until set otherwise.
  void Set(bool wanted) { wanted_.store(wanted); }
  // How often the query was asked; Reset() also answers true again.
  int asked() const { return asked_.load(); }
  void Reset() {
    wanted_.store(true);
    asked_.store(0);
  }

  int Ask() {
    asked_.fetch_add(1);
    return wanted_.load() ? 1 : 0;
  }

 private:
  std::atomic<bool> wanted_{true};
  std::atomic<int> asked_{0};
};

// Removes the "[ID: %X] " prefix of a trace line.
std::string TraceText(const std::string& line);

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_SUPPORT_LINK_DOUBLE_H_
