// tcpmsg-host's read cycles: for each station a read start and finish, and
// again at once while messages keep coming, then UDrvOnIdle. Runs on the
// host's one thread, like a host application's poll; it never overlaps two
// read cycles, since the finish serves the station of the latest start.
// A start that finds its station not connected is still finished, so what
// the station sent before the connection was lost is handed out at once.

#ifndef TCPMSG_TOOLS_HOST_POLLER_H_
#define TCPMSG_TOOLS_HOST_POLLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/driver_library.h"

namespace tcpmsg_tools {

// A station's state as the driver's status codes tell it.
enum : int { kStateUnknown = -1 };

struct StationStats {
  std::string name;
  int status = kStateUnknown;  // latest status; kStateUnknown before the first
  uint64_t messages = 0;
  uint64_t reconnects = 0;     // times it became connected again after a loss
  bool ever_connected = false;
};

class PollObserver {
 public:
  virtual ~PollObserver() = default;
  // A delivered message, its number and text split from the presentation.
  virtual void OnMessage(const std::string& station, uint32_t number,
                         const std::string& text) = 0;
  // The station's status differs from the one before (the first included).
  virtual void OnState(const std::string& station, int status) = 0;
};

// Splits the driver's presentation "%04X|%s" at its first '|'. Returns
// false, with number 0 and the whole value as text, when no hexadecimal
// number and bar lead it.
bool SplitPresentation(const std::string& value, uint32_t* number,
                       std::string* text);

// The meaning of a status code as one short phrase ("connected",
// "not connected", "bad header", "status N").
std::string StatusMeaning(int status);

class Poller {
 public:
  // Finishes per station and poll at most this many times, so that a fast
  // station cannot keep one poll going forever.
  static constexpr int kMaxMessagesPerPoll = 100;

  Poller(const DriverApi& api, const std::vector<std::string>& stations,
         const std::string& header, PollObserver* observer);

  // One poll: the read cycles of every station in order, each repeated
  // while it delivers (at most kMaxMessagesPerPoll), then UDrvOnIdle.
  // Delivers at most `budget` messages and stops where it reaches it,
  // skipping UDrvOnIdle. Returns the number of messages delivered.
  uint64_t PollOnce(uint64_t budget);

  const std::vector<StationStats>& stats() const { return stats_; }

 private:
  // Read cycles against one station; returns the messages delivered.
  uint64_t PollStation(StationStats* station, uint64_t budget);
  void SetStatus(StationStats* station, int status);

  const DriverApi& api_;
  const std::string header_;
  PollObserver* const observer_;
  std::vector<StationStats> stats_;
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_POLLER_H_
