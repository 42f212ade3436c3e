/*
 * Renders any window of a station's stream on demand and checks reads against it, without storing
 * the stream. A read's message number is checked first, then its place is found: from the number
 * itself with lines, otherwise from where the previous read ended or from the first whole cell in
 * its text. The visible bytes are then compared with a fresh rendering of that place. Each
 * station's state carries over from read to read, so reads must come in order and Finish last.
 */
#include "bench/e2e/stream.h"

#include <algorithm>
#include <cstring>

#include "bench/e2e/hex.h"

namespace tcpmsg_bench {
namespace {

constexpr int kStationDigits = 4;
constexpr int kCellDigits = 8;
// "<SSSS:CCCCCCCC> ": where the fields sit in a cell.
constexpr int kStationAt = 1;
// Each offset follows from the widths before it: 1 + 4 digits + ':' gives 6, and 6 + 8 digits
// gives 14. With '>' and the space that fills the 16 bytes of kCellBytes, so a changed width moves
// them all.
constexpr int kCellAt = 6;
constexpr int kCloseAt = 14;

void WriteCell(int station, uint64_t cell, char* out) {
  out[0] = '<';
  WriteHex(static_cast<uint64_t>(station), kStationDigits, out + kStationAt);
  out[kStationAt + kStationDigits] = ':';
  WriteHex(cell, kCellDigits, out + kCellAt);
  out[kCloseAt] = '>';
  out[kCloseAt + 1] = ' ';
}

}  // namespace

StreamLayout::StreamLayout(int stations, int messages, int message_bytes,
                           bool lines)
    : stations_(stations),
      messages_(messages),
      message_bytes_(message_bytes),
      station_bytes_(static_cast<uint64_t>(messages) *
                     static_cast<uint64_t>(message_bytes)),
      lines_(lines) {}

void StreamLayout::Render(int station, uint64_t offset, size_t length,
                          char* out) const {
  char cell[kCellBytes];
  uint64_t index = offset / kCellBytes;
  // Only the first cell can be entered partway. Offset 8 with length 32 starts in cell 0 with skip
  // 8 and copies 8, 16 and 8 bytes from cells 0, 1 and 2.
  size_t skip = static_cast<size_t>(offset % kCellBytes);
  const uint64_t cells_per_message =
      static_cast<uint64_t>(message_bytes_ / kCellBytes);
  while (length > 0) {
    WriteCell(station, index, cell);
    if (lines_ && index % cells_per_message == cells_per_message - 1) {
      cell[kCellBytes - 1] = '\n';
    }
    ++index;
    const size_t take = std::min(length, kCellBytes - skip);
    std::memcpy(out, cell + skip, take);
    out += take;
    length -= take;
    skip = 0;
  }
}

// Keeps a reference to the layout, which must outlive the check.
StreamCheck::StreamCheck(const StreamLayout& layout, size_t presentation_max)
    : layout_(layout),
      presentation_max_(presentation_max),
      stations_(static_cast<size_t>(layout.stations())),
      expected_(presentation_max + kCellBytes) {}

void StreamCheck::Read(int station, const char* presentation) {
  ++reads_;
  if (station < 0 || station >= layout_.stations()) {
    return Fail(station, "read for a station that does not exist");
  }
  Station& state = stations_[static_cast<size_t>(station)];
  const char* bar = std::strchr(presentation, '|');
  uint64_t number = 0;
  const int digits = bar == nullptr ? 0 : static_cast<int>(bar - presentation);
  // Without a bar, digits is 0 and the read is refused here, before bar is used below. Sixteen hex
  // digits are the most a uint64_t holds.
  if (digits < 4 || digits > 16 || !ReadHex(presentation, digits, &number)) {
    return Fail(station, std::string("not a presentation: \"") +
                             presentation + "\"");
  }
  // A wrong number does not end the check: the text is still compared, and counting resumes from
  // the number seen, so one gap gives one numbering error.
  if (static_cast<int64_t>(number) != state.next_number) {
    Fail(station, "message " + std::to_string(number) + " where " +
                      std::to_string(state.next_number) + " was due");
  }
  state.next_number = static_cast<int64_t>(number) + 1;

  const char* text = bar + 1;
  const size_t length = std::strlen(text);
  // A presentation of exactly presentation_max counts as cut, since nothing shows whether more
  // followed. With 80 and a five-character prefix, 74 bytes of text are whole and 75 are cut.
  const bool shown_whole = std::strlen(presentation) < presentation_max_;
  if (length > expected_.size()) {
    return Fail(station, "a presentation longer than its value area");
  }
  if (layout_.lines()) return ReadLine(station, number, text, length, shown_whole);
  uint64_t offset = 0;
  if (!Place(station, state, text, length, &offset)) {
    state.exact = false;
    return;
  }
  if (offset + length > layout_.station_bytes()) {
    return Fail(station, "a read runs past the end of the stream, at " +
                             std::to_string(offset));
  }
  layout_.Render(station, offset, length, expected_.data());
  if (std::memcmp(expected_.data(), text, length) != 0) {
    return Fail(station, "bytes differ from the stream at offset " +
                             std::to_string(offset) + ": \"" + text + "\"");
  }
  // After a cut read this is only a lower bound: a 128-byte block from offset 0 that shows 75
  // bytes leaves 75 here, and Place refuses a later start below it.
  state.next_offset = offset + length;
  state.exact = shown_whole;
}

void StreamCheck::ReadLine(int station, uint64_t number, const char* text,
                           size_t length, bool shown_whole) {
  Station& state = stations_[static_cast<size_t>(station)];
  const size_t line = static_cast<size_t>(layout_.message_bytes()) - 1;
  const uint64_t offset =
      (number - 1) * static_cast<uint64_t>(layout_.message_bytes());
  state.exact = false;
  if (number < 1 || number > static_cast<uint64_t>(layout_.messages())) {
    return Fail(station, "message " + std::to_string(number) +
                             " beyond the stream's messages");
  }
  if (length > line || (shown_whole && length != line)) {
    return Fail(station, "message " + std::to_string(number) + " is " +
                             std::to_string(length) + " bytes, not a line of " +
                             std::to_string(line));
  }
  layout_.Render(station, offset, length, expected_.data());
  if (std::memcmp(expected_.data(), text, length) != 0) {
    return Fail(station, "message " + std::to_string(number) +
                             " differs from the stream's: \"" + text + "\"");
  }
  state.next_offset = offset + layout_.message_bytes();
  // Exact even for a cut line, because the number alone fixes where the message ends.
  state.exact = true;
}

bool StreamCheck::Place(int station, const Station& state, const char* text,
                        size_t length, uint64_t* offset) {
  if (state.exact) {
    *offset = state.next_offset;
    return true;
  }
  const char* open = static_cast<const char*>(std::memchr(text, '<', length));
  const size_t at = open == nullptr ? length : static_cast<size_t>(open - text);
  // Without a '<', at equals length and this holds too. A cell must be in view through its '>', 15
  // bytes; the closing space may be missing.
  if (at + kCloseAt >= length) {
    ++unplaced_;
    return false;
  }
  uint64_t owner = 0;
  uint64_t cell = 0;
  if (!ReadHex(open + kStationAt, kStationDigits, &owner) ||
      !ReadHex(open + kCellAt, kCellDigits, &cell) ||
      open[kCloseAt] != '>') {
    Fail(station, std::string("no cell where one starts: \"") + text + "\"");
    return false;
  }
  if (owner != static_cast<uint64_t>(station)) {
    Fail(station, "holds bytes of station " + std::to_string(owner));
    return false;
  }
  const uint64_t start = cell * kCellBytes;
  // The first test keeps start - at from wrapping below zero. A read from offset 133 shows 11
  // bytes of cell 8 and then cell 9, so it starts at 144 - 11 = 133.
  if (start < at || start - at < state.next_offset) {
    Fail(station, "a read starts at cell " + std::to_string(cell) +
                      ", before the end of the previous read (offset " +
                      std::to_string(state.next_offset) + ")");
    return false;
  }
  *offset = start - at;
  return true;
}

void StreamCheck::Finish() {
  for (size_t i = 0; i < stations_.size(); ++i) {
    const Station& state = stations_[i];
    const int station = static_cast<int>(i);
    // A last read that was cut matches no branch: its end was not seen, so it is neither an error
    // nor an exact end.
    if (state.next_number == 1 && layout_.station_bytes() > 0) {
      Fail(station, "nothing read");
    } else if (state.exact && state.next_offset != layout_.station_bytes()) {
      Fail(station, "the stream ends after " +
                        std::to_string(state.next_offset) + " of " +
                        std::to_string(layout_.station_bytes()) + " bytes");
    } else if (state.exact) {
      ++exact_ends_;
    }
  }
}

void StreamCheck::Fail(int station, const std::string& what) {
  if (errors_++ == 0) {
    first_error_ = "station " + std::to_string(station) + ": " + what;
  }
}

}  // namespace tcpmsg_bench
