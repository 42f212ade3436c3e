#include "link/line_splitter.h"

#include <algorithm>
#include <cstring>

namespace tcpmsg {
namespace link {
namespace {

const unsigned char* FindEnd(const unsigned char* from,
                             const unsigned char* end) {
  for (const unsigned char* p = from; p != end; ++p) {
    if (*p == '\n' || *p == '\r') return p;
  }
  return end;
}

}  // namespace

bool LineSplitter::Next(const unsigned char** data, const unsigned char* end,
                        TimePoint now, Line* line) {
  FreeGiven();
  const unsigned char* p = *data;
  for (;;) {
    if (p == end) {
      *data = p;
      return false;
    }
    if (after_cr_) {
      after_cr_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    const unsigned char* const stop = FindEnd(p, end);
    const std::size_t length = static_cast<std::size_t>(stop - p);
    if (stop == end) {
      // No end in these bytes: held, up to a line's worth.
      const std::size_t room = kMaxLine - held_size_;
      const std::size_t taken = std::min(length, room);
      Hold(p, taken, now);
      p += taken;
      if (held_size_ == kMaxLine) {
        *data = p;
        GiveHeld(line);
        return true;
      }
      continue;  // p == end
    }
    if (held_size_ == 0 && length <= kMaxLine) {
      const unsigned char* const begin = p;
      after_cr_ = *stop == '\r';
      p = stop + 1;
      if (length == 0) continue;  // an empty line
      *data = p;
      line->data = begin;
      line->length = length;
      return true;
    }
    // A line that began in an earlier read, or one too long to give in
    // place: completed in the held buffer, a line's worth at a time.
    const std::size_t room = kMaxLine - held_size_;
    if (length > room) {
      Hold(p, room, now);
      *data = p + room;
      GiveHeld(line);
      return true;
    }
    Hold(p, length, now);
    after_cr_ = *stop == '\r';
    *data = stop + 1;
    GiveHeld(line);
    return true;
  }
}

bool LineSplitter::TakeHeld(Line* line) {
  FreeGiven();
  if (held_size_ == 0) return false;
  GiveHeld(line);
  return true;
}

void LineSplitter::Hold(const unsigned char* data, std::size_t length,
                        TimePoint now) {
  if (length == 0) return;
  if (held_size_ == 0) first_held_ = now;
  const std::size_t needed = held_size_ + length;
  if (needed > held_capacity_ || !held_) {
    // Sized to what it holds, doubled when it must grow again, so that a
    // line arriving a byte at a time costs no copy per byte.
    std::size_t capacity = held_ ? std::max(needed, held_capacity_ * 2) : needed;
    capacity = std::min(capacity, kMaxLine);
    std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
    if (held_size_ > 0) std::memcpy(grown.get(), held_.get(), held_size_);
    held_ = std::move(grown);
    held_capacity_ = capacity;
  }
  std::memcpy(held_.get() + held_size_, data, length);
  held_size_ = needed;
}

void LineSplitter::GiveHeld(Line* line) {
  line->data = held_.get();
  line->length = held_size_;
  held_size_ = 0;
  given_ = true;
}

void LineSplitter::FreeGiven() {
  if (!given_) return;
  given_ = false;
  held_.reset();
  held_capacity_ = 0;
}

}  // namespace link
}  // namespace tcpmsg
