// Cuts a connection's byte stream into lines: the framing "lines".
//
// A line ends at LF, at CR, or at CR LF, also when the CR and the LF come
// in different reads; the end is no part of the line. Empty lines are
// skipped. Bytes not yet ended are held, in a buffer allocated only then
// and freed once they are given out; a held line is given out by itself
// when it reaches kMaxLine bytes, or when the owner flushes it (its first
// byte held long enough, or the connection ending). Zero bytes are bytes
// like any other.
//
// Threads: one connection's, on the I/O thread; no lock.

#ifndef TCPMSG_LINK_LINE_SPLITTER_H_
#define TCPMSG_LINK_LINE_SPLITTER_H_

#include <chrono>
#include <cstddef>
#include <memory>

namespace tcpmsg {
namespace link {

class LineSplitter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The longest line given out; longer ones are cut into lines of this
  // size.
  static constexpr std::size_t kMaxLine = 64 * 1024;

  // Bytes of one line, valid until the next call of any member.
  struct Line {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
  };

  LineSplitter() = default;
  LineSplitter(const LineSplitter&) = delete;
  LineSplitter& operator=(const LineSplitter&) = delete;

  // Takes bytes from *data (up to end) as far as the next line, advancing
  // *data past it and its end: true with *line set. False once the bytes
  // ran out without a further line: *data == end, and what they began of
  // a line is held (now is when its first byte came, if none was held).
  // A line that lies within [*data, end) is given in place, without a copy.
  bool Next(const unsigned char** data, const unsigned char* end,
            TimePoint now, Line* line);

  // The held line as a line of its own, forgotten from here on: true with
  // *line set, false when nothing is held.
  bool TakeHeld(Line* line);

  bool holding() const { return held_size_ > 0; }
  // When the first byte of the held line came; meaningful while holding().
  TimePoint first_held() const { return first_held_; }
  // The bytes the held buffer takes now (0 while nothing is held or given).
  std::size_t capacity() const { return held_ ? held_capacity_ : 0; }

 private:
  // Appends to the held line, growing the buffer; it never grows past
  // kMaxLine.
  void Hold(const unsigned char* data, std::size_t length, TimePoint now);
  // Gives the held bytes as *line and frees the buffer at the next call.
  void GiveHeld(Line* line);
  void FreeGiven();

  std::unique_ptr<unsigned char[]> held_;
  std::size_t held_size_ = 0;
  std::size_t held_capacity_ = 0;
  TimePoint first_held_{};
  // The held buffer was given out as a line: freed at the next call.
  bool given_ = false;
  // The last byte taken was a CR ending a line: an LF right after it is
  // that same end.
  bool after_cr_ = false;
};

}  // namespace link
}  // namespace tcpmsg

#endif  // TCPMSG_LINK_LINE_SPLITTER_H_
