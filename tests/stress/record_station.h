// A station for the lifecycle stress: a TCP listener on 127.0.0.1 and a
// port of its own, with a thread of its own, that writes numbered records,
// "<tag><n>;" (n = 1, 2, ... across all its connections), one write each
// with Nagle off, on the one connection it serves at a time.
//
// It keeps, per accepted connection, the records written on it and what
// became of it, so that a check can tell which of them the driver must have
// received:
//  - a connection the station ended gracefully (FIN after its last record),
//    or one still open, carries every record written on it to the driver's
//    side, unless that side closed it first;
//  - a connection the station reset (RST, linger 0) carries the records
//    the driver's kernel had acknowledged before the reset; the kernel
//    throws the rest away;
//  - a connection the driver's side closed first (the station read its end
//    before ending it, or accepted a newer one) may have lost any of them.
//
// POSIX only. Threads: the public members from any thread; the sockets are
// the station thread's alone; the records and counters are guarded by mu_.

#ifndef TCPMSG_TESTS_STRESS_RECORD_STATION_H_
#define TCPMSG_TESTS_STRESS_RECORD_STATION_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tcpmsg {
namespace test {

class RecordStation {
 public:
  // What became of one accepted connection.
  struct Connection {
    uint64_t first = 0;   // number of its first record
    uint64_t last = 0;    // number of its last record written; first - 1: none
    // Highest record the driver's side surely received; meaningful once
    // ended_by_station (for a graceful end or a still open one: last).
    uint64_t delivered = 0;
    bool reset = false;            // the station reset it
    bool ended_by_station = false;
    bool ended_by_peer = false;    // the driver's side closed it first
    bool open = true;
    // Ended gracefully and the driver's side closed its end in turn while
    // no close of the driver was under way: the driver's link library read
    // every record up to the end.
    bool confirmed = false;
    // A close or unload of the driver may have lost what it carried.
    bool tainted = false;
  };

  // tag: the letter that starts each of this station's records.
  explicit RecordStation(char tag);
  ~RecordStation();
  RecordStation(const RecordStation&) = delete;
  RecordStation& operator=(const RecordStation&) = delete;

  bool ok() const { return port_ > 0; }
  char tag() const { return tag_; }
  // "127.0.0.1:<port>", the driver's station name for it.
  std::string name() const;

  // Queues count records; they are written while a connection is open and
  // the station is not paused (paced: a short breath between writes; else
  // back to back, so that the driver's reads may join them).
  void Send(int count, bool paced);
  // Stops writing (the queued records wait) / goes on.
  void Pause();
  // Resets the open connection, if any (RST).
  void Reset();
  // Ends the open connection gracefully after what is written (FIN), and
  // waits for the driver's side to close its end.
  void End();
  // Stops listening and resets the open connection: connects are refused
  // until Return.
  void Vanish();
  // Listens again on the same port (false when it could not).
  bool Return();

  // Returns once the station thread has accepted every connection the
  // kernel had completed when Sync was called, and applied every request
  // made before it (bounded: false after 10 s).
  bool Sync();

  // Around a close of the driver: from BeginClose no graceful end counts
  // as confirmed; EndClose (after a Sync) taints every connection not
  // confirmed before, as what it carried may be lost with the close.
  void BeginClose();
  void EndClose();
  // The driver went away with what it held: every connection is tainted.
  void Forget();

  std::vector<Connection> connections() const;
  uint64_t written() const;  // the last record number written
  int queued() const;

 private:
  struct Live {
    int fd = -1;
    bool half_closed = false;         // FIN sent, waiting for the peer's
    size_t index = 0;                 // into connections_
    std::vector<uint64_t> ends;       // byte offset after each record
    uint64_t bytes = 0;               // written on it
  };

  void Run();
  void AcceptAll();
  void ReadPeer();
  void WriteOne(bool* wrote);
  enum class Ending {
    kReset,       // the station resets it
    kPeerEnd,     // the peer's clean end of stream
    kPeerError,   // the peer reset it, or a write failed
    kSuperseded,  // the driver connected anew
  };
  void Finish(Ending how);  // the open connection ends
  uint64_t AckedRecords() const;            // on the live connection

  const char tag_;
  int port_ = 0;
  int listen_fd_ = -1;  // station thread's once started
  Live live_;           // station thread's

  mutable std::mutex mu_;
  std::condition_variable synced_;
  // Guarded by mu_.
  std::vector<Connection> connections_;
  uint64_t next_ = 1;
  int queued_ = 0;
  bool paced_ = true;
  bool paused_ = false;
  bool want_reset_ = false;
  bool want_end_ = false;
  bool want_vanish_ = false;
  bool want_return_ = false;
  bool returned_ok_ = true;
  uint64_t sync_asked_ = 0;
  uint64_t sync_done_ = 0;
  bool closing_ = false;
  bool stop_ = false;

  std::thread thread_;
};

}  // namespace test
}  // namespace tcpmsg

#endif  // TCPMSG_TESTS_STRESS_RECORD_STATION_H_
