/*
 * Turns the link library's trace lines about connections into LinkEvent records and holds them
 * until the poll collects them. ParseLinkEvent picks a parser by the line's prefix and hands it
 * the rest of the line; each parser cuts that at fixed phrases and then checks the pieces. Parsing
 * shares no changing state, while the queue's list is touched only under its mutex, so one thread
 * can push while another takes.
 */
#include "tools/host/link_events.h"

#include <cctype>
#include <utility>

namespace tcpmsg_tools {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A handle: decimal digits, the whole text.
bool ParseHandle(const std::string& text, uint64_t* handle) {
  // Nineteen digits is the longest length that cannot overflow: 9999999999999999999 still fits in
  // 64 bits, while some 20-digit numbers do not.
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    // The cast matters because isdigit is undefined for a negative char other than EOF.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *handle = value;
  return true;
}

// "<host>:<port>": no blank, a colon, and a decimal port after the last one.
bool ValidEndpoint(const std::string& text) {
  // Splitting at the last colon leaves earlier ones to the host, so "::1:9000" gives port 9000.
  // The port's range is not checked.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    return false;
  }
  if (text.find(' ') != std::string::npos) return false;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The text between `open` and the last `close`, which must end the line.
// The reason may hold parentheses of its own (a system's message).
bool Enclosed(const std::string& line, size_t open, const std::string& close,
              std::string* inside) {
  // Ensures end >= open, so the length passed to substr cannot wrap around.
  if (line.size() < open + close.size()) return false;
  const size_t end = line.size() - close.size();
  if (line.compare(end, close.size(), close) != 0) return false;
  *inside = line.substr(open, end - open);
  return true;
}

bool ParseFailed(const std::string& rest, LinkEvent* event) {
  // "<host>:<port> failed (<reason>), next try in <ms> ms"
  static const std::string kFailed = " failed (";
  static const std::string kNext = "), next try in ";
  const size_t failed = rest.find(kFailed);
  // Searching from the back keeps a reason that itself contains this phrase whole. The delay after
  // it is not read.
  const size_t next = rest.rfind(kNext);
  if (failed == std::string::npos || next == std::string::npos ||
      next < failed + kFailed.size()) {
    return false;
  }
  event->kind = LinkEvent::Kind::kFailed;
  event->endpoint = rest.substr(0, failed);
  event->reason = rest.substr(failed + kFailed.size(),
                              next - failed - kFailed.size());
  return ValidEndpoint(event->endpoint);
}

bool ParseConnected(const std::string& rest, LinkEvent* event) {
  // "<host>:<port> handle <n>"
  static const std::string kHandle = " handle ";
  const size_t at = rest.rfind(kHandle);
  if (at == std::string::npos) return false;
  event->kind = LinkEvent::Kind::kConnected;
  event->endpoint = rest.substr(0, at);
  return ParseHandle(rest.substr(at + kHandle.size()), &event->handle) &&
         ValidEndpoint(event->endpoint);
}

bool ParseEnded(const std::string& rest, LinkEvent* event) {
  // "<n> to <host>:<port> ended (<reason>)"
  static const std::string kTo = " to ";
  static const std::string kEnded = " ended (";
  const size_t to = rest.find(kTo);
  // The first match ends the endpoint, so the same phrase inside the reason stays there. In "7 to
  // host:9000 ended (closed by peer)", to is 1 and ended is 14, which leaves 9 characters,
  // "host:9000".
  const size_t ended = rest.find(kEnded);
  if (to == std::string::npos || ended == std::string::npos || ended < to) {
    return false;
  }
  event->kind = LinkEvent::Kind::kEnded;
  event->endpoint = rest.substr(to + kTo.size(), ended - to - kTo.size());
  return ParseHandle(rest.substr(0, to), &event->handle) &&
         ValidEndpoint(event->endpoint) &&
         Enclosed(rest, ended + kEnded.size(), ")", &event->reason);
}

}  // namespace

bool ParseLinkEvent(const std::string& line, LinkEvent* event) {
  // The trailing space keeps this prefix from matching "vexlink connected" lines.
  static const std::string kConnect = "vexlink connect ";
  static const std::string kConnected = "vexlink connected ";
  static const std::string kConnection = "vexlink connection ";
  LinkEvent parsed;
  bool ok = false;
  if (StartsWith(line, kConnect)) {
    ok = ParseFailed(line.substr(kConnect.size()), &parsed);
  } else if (StartsWith(line, kConnected)) {
    ok = ParseConnected(line.substr(kConnected.size()), &parsed);
  } else if (StartsWith(line, kConnection)) {
    ok = ParseEnded(line.substr(kConnection.size()), &parsed);
  }
  // A parser may fail after filling some fields, so the caller's event is written only on success.
  if (ok) *event = std::move(parsed);
  return ok;
}

void LinkEventQueue::Push(LinkEvent event) {
  std::lock_guard<std::mutex> lock(mu_);
  if (events_.size() >= kMaxEvents) return;
  events_.push_back(std::move(event));
}

std::vector<LinkEvent> LinkEventQueue::Take() {
  std::vector<LinkEvent> taken;
  std::lock_guard<std::mutex> lock(mu_);
  // Swapping leaves the queue empty and holds the lock only briefly, however many events wait.
  taken.swap(events_);
  return taken;
}

}  // namespace tcpmsg_tools
