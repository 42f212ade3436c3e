// Many hostile or busy stations for fault tests: TCP listeners on 127.0.0.1,
// each on a free port, all served by one I/O thread of the farm's own.
//
// Each station treats every connection it accepts the way its Behaviour
// says: a greeting written at once, then optionally a stream of short
// messages (one write each), then optionally an abortive close (RST). Every
// accepted connection is also read (and what arrives discarded) so that the
// farm notices when the driver's side closes it.
//
// Threads: the public members may be called from any thread. Counters are
// guarded by one mutex; sockets are touched on the farm's I/O thread only.

#ifndef TCPMSG_TESTS_FAULTS_STATION_FARM_H_
#define TCPMSG_TESTS_FAULTS_STATION_FARM_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace tcpmsg {
namespace test {

class StationFarm {
 public:
  struct Behaviour {
    // Written in one write as soon as the connection is accepted.
    std::string greeting;
    // Then stream_count messages, stream(k) for k = 0, 1, ..., one write
    // each, the next one started when the previous has been written.
    int stream_count = 0;
    std::function<std::string(int k)> stream;
    // The stream waits for ReleaseStreams() (the greeting does not).
    bool hold_stream = false;
    // After the last write: an abortive close (linger 0), which sends RST
    // and throws away whatever the kernel has not sent yet.
    bool reset_after = false;
    // With reset_after: the stream stops, and the connection is reset, once
    // this many of its messages are written (-1: after all of them).
    int reset_at = -1;

    // Just a greeting.
    static Behaviour Saying(std::string greeting) {
      Behaviour b;
      b.greeting = std::move(greeting);
      return b;
    }
  };

  // Starts count listeners. Bounded by the descriptor limit: each station
  // takes one descriptor, and one more per accepted connection.
  explicit StationFarm(int count);
  ~StationFarm();

  StationFarm(const StationFarm&) = delete;
  StationFarm& operator=(const StationFarm&) = delete;

  int size() const;
  int port(int station) const;
  // "127.0.0.1:<port>", the driver's station name for it.
  std::string name(int station) const;

  // For the connections the station accepts from now on.
  void SetBehaviour(int station, Behaviour behaviour);

  // Lets every held stream go.
  void ReleaseStreams();

  // Writes bytes to every open connection of the station and waits until
  // the writes are done; returns how many succeeded.
  int Send(int station, const std::string& bytes);

  // Aborts every open connection of the station (RST); returns how many.
  int Reset(int station);

  int accepted(int station) const;
  // Accepted connections on which a read reported end of stream or an error,
  // that is, which the other side closed.
  int ended(int station) const;
  // Connections that wrote their whole greeting and stream.
  int streams_done(int station) const;
  int total_accepted() const;
  int total_ended() const;
  int total_streams_done() const;

  // Waits until done() holds, re-testing it whenever a counter changes;
  // false when timeout_ms passes first. A bounded wait, not a measurement.
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_FAULTS_STATION_FARM_H_
