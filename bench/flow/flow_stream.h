// What the flow benchmark's stations send, and the checks of what the host
// was handed.
//
// A flooding station sends one stream of single bytes whose value at each
// offset is known (FloodByte), so a check that walks the stream with a
// running offset finds any byte lost, repeated or moved. A timed station
// sends a fixed-size message every 100 ms that names the station, counts
// its messages and carries the CLOCK_MONOTONIC time of its send.
//
// The checks take message texts whole, as the driver gives them back to
// the link library once the host has read them (bench/flow/free_tap.h):
// however the kernel joined or split the sends, the texts of a station, in
// the order the host read them, must make up its stream exactly.

#ifndef TCPMSG_BENCH_FLOW_FLOW_STREAM_H_
#define TCPMSG_BENCH_FLOW_FLOW_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tcpmsg_bench {

// Byte offset of the flood stream -> its value: a letter, digit, '-' or
// '_' picked by a hash of the offset, never 0.
char FloodByte(uint64_t offset);

// Records the first fault of a check and counts them all.
class Faults {
 public:
  void Add(const std::string& what) {
    if (count_++ == 0) first_ = what;
  }
  bool ok() const { return count_ == 0; }
  uint64_t count() const { return count_; }
  // Empty while ok().
  const std::string& first() const { return first_; }

 private:
  uint64_t count_ = 0;
  std::string first_;
};

// The flood stream as the host read it. Single-threaded: the host's thread.
class FloodCheck {
 public:
  // The next text the host read, whole: it must continue the stream.
  void Text(const unsigned char* text, size_t length);

  // The presentation the read that handed over the latest text returned:
  // "%04X|text", cut to presentation_max characters. Its number must follow
  // the previous one (the first is 1) and its visible text must be the
  // start of that text; every read must hand over exactly one text.
  void Presentation(const char* presentation, size_t presentation_max);

  uint64_t bytes() const { return offset_; }
  uint64_t texts() const { return texts_; }
  uint64_t largest() const { return largest_; }
  const Faults& faults() const { return faults_; }

 private:
  uint64_t offset_ = 0;  // bytes of the stream checked so far
  uint64_t texts_ = 0;
  uint64_t largest_ = 0;
  uint64_t last_offset_ = 0;  // where the latest text started
  size_t last_length_ = 0;
  uint64_t texts_at_presentation_ = 0;
  int64_t next_number_ = 1;
  Faults faults_;
};

// A timed message: "<SSSS:QQQQQQQQ:TTTTTTTTTTTTTTTT>", station, sequence
// number (from 0) and send time in nanoseconds, upper-case hex.
constexpr size_t kTimedBytes = 32;
void FormatTimed(int station, uint32_t sequence, uint64_t sent_ns,
                 char out[kTimedBytes]);

// The timed stations' streams as the host read them: per station, messages
// in sequence without a gap, each read's latency (read time minus send
// time). A text may hold several messages or parts of them; a part waits
// for the rest in the station's next text. Single-threaded.
class TimedCheck {
 public:
  explicit TimedCheck(int stations);

  // A text the host read from station at read_ns (CLOCK_MONOTONIC).
  void Text(int station, const unsigned char* text, size_t length,
            uint64_t read_ns);

  // After the last read: no station may hold part of a message.
  void Finish();

  // Messages sent at or after sent_ns (CLOCK_MONOTONIC) also count in
  // settled_latencies_ns().
  void set_settled_from(uint64_t sent_ns) { settled_from_ns_ = sent_ns; }

  uint64_t messages() const { return messages_; }
  uint64_t bytes() const { return bytes_; }
  // One per message, nanoseconds, in the order read.
  const std::vector<uint64_t>& latencies_ns() const { return latencies_; }
  const std::vector<uint64_t>& settled_latencies_ns() const {
    return settled_latencies_;
  }
  const Faults& faults() const { return faults_; }

 private:
  struct Station {
    uint32_t next_sequence = 0;
    std::string partial;  // the start of a message split between texts
  };

  void Message(int station, const char* message, uint64_t read_ns);

  std::vector<Station> stations_;
  uint64_t messages_ = 0;
  uint64_t bytes_ = 0;
  std::vector<uint64_t> latencies_;
  uint64_t settled_from_ns_ = UINT64_MAX;
  std::vector<uint64_t> settled_latencies_;
  Faults faults_;
};

// Nanoseconds of CLOCK_MONOTONIC, the clock both processes share.
uint64_t MonotonicNs();

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_FLOW_FLOW_STREAM_H_
