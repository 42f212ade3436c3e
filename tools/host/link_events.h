// What our link library tells about its connections, read from its own
// trace lines (which carry no "[ID: ...]" prefix, unlike the driver's):
//
//   vexlink connect <host>:<port> failed (<reason>), next try in <ms> ms
//   vexlink connected <host>:<port> handle <n>
//   vexlink connection <n> to <host>:<port> ended (<reason>)
//
// Another link library writes none of them; tcpmsg-host then knows only
// what the driver's status codes tell.

#ifndef TCPMSG_TOOLS_HOST_LINK_EVENTS_H_
#define TCPMSG_TOOLS_HOST_LINK_EVENTS_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tcpmsg_tools {

struct LinkEvent {
  enum class Kind {
    kFailed,     // a connect failed; reason says why
    kConnected,  // a TCP connect succeeded: a new connection, handle
    kEnded,      // connection handle ended by itself; reason says how
  };
  Kind kind = Kind::kFailed;
  std::string endpoint;  // "host:port", as StationEndpoint() writes it
  std::string reason;    // kFailed and kEnded: "refused", "closed by peer"...
  uint64_t handle = 0;   // kConnected and kEnded
};

// Reads one trace line. Returns false for every other line.
bool ParseLinkEvent(const std::string& line, LinkEvent* event);

// The events between the thread that traces them (the link library's I/O
// thread, or the host's thread inside a driver call) and the poll, which
// takes them in order. Push() never waits on anything but the queue's own
// lock, which is held around nothing else.
class LinkEventQueue {
 public:
  // Holds at most this many events; later ones are dropped until Take().
  // A poll takes them every interval, so only a host thread held up for
  // a long time could reach it.
  static constexpr size_t kMaxEvents = 10000;

  // Any thread.
  void Push(LinkEvent event);

  // Everything pushed since the last Take(), oldest first.
  std::vector<LinkEvent> Take();

 private:
  std::mutex mu_;
  std::vector<LinkEvent> events_;  // guarded by mu_
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_LINK_EVENTS_H_
