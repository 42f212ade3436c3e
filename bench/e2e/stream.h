// What every benchmark station sends, and the check of what a host read.
//
// A station's stream is its messages back to back, each a whole number of
// 16-byte cells. Cell c of station s reads "<SSSS:CCCCCCCC> " (station and
// cell index in upper-case hex), so any window of a stream that holds one
// whole cell tells whose stream it is and at which byte it starts. That is
// what lets a host check a read from its presentation alone, which shows at
// most the first 75 or so characters of the block the link library read:
// TCP joins and splits sends as it likes, so a read is a block, not a
// message.

#ifndef TCPMSG_BENCH_E2E_STREAM_H_
#define TCPMSG_BENCH_E2E_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tcpmsg_bench {

constexpr int kCellBytes = 16;
// Station indexes are written with four hex digits.
constexpr int kMaxStations = 0xFFFF;

class StreamLayout {
 public:
  // message_bytes must be a positive multiple of kCellBytes; stations at
  // most kMaxStations. With lines, the last byte of every message (its last
  // cell's closing space) is LF instead, and a host reads each message
  // without it.
  StreamLayout(int stations, int messages, int message_bytes,
               bool lines = false);

  int stations() const { return stations_; }
  int messages() const { return messages_; }
  int message_bytes() const { return message_bytes_; }
  uint64_t station_bytes() const { return station_bytes_; }
  bool lines() const { return lines_; }
  uint64_t total_bytes() const { return station_bytes_ * stations_; }
  // Bytes a host's side receives: all of them, or with lines all but the
  // line ends.
  uint64_t delivered_bytes() const {
    return lines_ ? total_bytes() - total_messages() : total_bytes();
  }
  uint64_t total_messages() const {
    return static_cast<uint64_t>(messages_) * stations_;
  }

  // Writes bytes [offset, offset + length) of the station's stream to out.
  void Render(int station, uint64_t offset, size_t length, char* out) const;

 private:
  int stations_;
  int messages_;
  int message_bytes_;
  uint64_t station_bytes_;
  bool lines_;
};

// Checks the reads of every station, in the order the host made them.
// Each read is a presentation "%X|text" (number at least four digits) cut
// to presentation_max characters. Per station it holds that:
//   - message numbers run 1, 2, 3, ... without a gap or a repeat;
//   - every visible character is the station's own stream at the place the
//     read starts, and reads start in stream order without overlap;
//   - where a read was shown whole (shorter than presentation_max), the next
//     read starts right after it, and a last read shown whole ends the
//     stream exactly.
// With lines, every read is one message: the stream's message of its number,
// without its LF, shown whole unless longer than the presentation.
// What it cannot see: the bytes of a read beyond what its presentation
// shows. Totals of bytes and blocks are compared by the caller.
class StreamCheck {
 public:
  StreamCheck(const StreamLayout& layout, size_t presentation_max);

  // One read that delivered a message from station.
  void Read(int station, const char* presentation);

  // After the last read: every stream must be complete as far as the reads
  // show it.
  void Finish();

  bool ok() const { return errors_ == 0; }
  uint64_t errors() const { return errors_; }
  // The first fault found, for the report; empty while ok().
  const std::string& first_error() const { return first_error_; }
  uint64_t reads() const { return reads_; }
  // Reads too short to show a whole cell, right after a read that was cut:
  // their place in the stream is unknown and their text unchecked.
  uint64_t unplaced() const { return unplaced_; }
  // Stations whose last read was shown whole and ended the stream exactly.
  int exact_ends() const { return exact_ends_; }

 private:
  struct Station {
    int64_t next_number = 1;
    uint64_t next_offset = 0;  // where the next read starts (exact) or later
    bool exact = true;         // the previous read was shown whole
  };

  void ReadLine(int station, uint64_t number, const char* text, size_t length,
                bool shown_whole);
  bool Place(int station, const Station& state, const char* text,
             size_t length, uint64_t* offset);
  void Fail(int station, const std::string& what);

  const StreamLayout& layout_;
  const size_t presentation_max_;
  std::vector<Station> stations_;
  std::vector<char> expected_;
  uint64_t errors_ = 0;
  std::string first_error_;
  uint64_t reads_ = 0;
  uint64_t unplaced_ = 0;
  int exact_ends_ = 0;
};

}  // namespace tcpmsg_bench

#endif  // TCPMSG_BENCH_E2E_STREAM_H_
