/*
 * Makes the bytes the stations send and checks them again on the host's side, both from the same
 * formulas, so no copy of a stream is kept. For a flood, Text checks a text against the running
 * offset, then Presentation checks what the read returned for that same text, so the two must be
 * called in turn. For timed messages, Text cuts each station's stream into fixed-size messages and
 * Finish, after the last text, reports a leftover part.
 */
#include "bench/flow/flow_stream.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bench/e2e/hex.h"

namespace tcpmsg_bench {
namespace {

// "<SSSS:QQQQQQQQ:TTTTTTTTTTTTTTTT>": where the fields of a timed message
// sit, and their digits.
constexpr int kStationAt = 1;
constexpr int kStationDigits = 4;
constexpr int kSequenceAt = 6;
constexpr int kSequenceDigits = 8;
constexpr int kSentAt = 15;
constexpr int kSentDigits = 16;
static_assert(kSentAt + kSentDigits + 1 == kTimedBytes,
              "fields fill a message");

// 64 characters, so a six-bit index always lands inside.
constexpr char kFloodAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Up to 40 characters of text, for a fault's report.
std::string Shown(const char* text, size_t length) {
  return "\"" + std::string(text, std::min<size_t>(length, 40)) + "\"";
}

}  // namespace

char FloodByte(uint64_t offset) {
  uint64_t x = (offset + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  // The top six bits pick the character: offset 0 gives index 39, 'n', and offset 1 gives 15, 'P'.
  return kFloodAlphabet[x >> 58];
}

void FloodCheck::Text(const unsigned char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<char>(text[i]) != FloodByte(offset_ + i)) {
      faults_.Add("flood stream: byte " + std::to_string(offset_ + i) +
                  " of the stream is wrong (text " +
                  std::to_string(texts_ + 1) + ", " + std::to_string(length) +
                  " bytes)");
      // One fault per text is enough; offset_ still moves by the whole length, so the next text is
      // checked at its own place.
      break;
    }
  }
  last_offset_ = offset_;
  last_length_ = length;
  offset_ += length;
  largest_ = std::max<uint64_t>(largest_, length);
  ++texts_;
}

void FloodCheck::Presentation(const char* presentation,
                              size_t presentation_max) {
  // Texts since the previous call: 0 or 2 means the read and its text cannot be paired.
  const uint64_t handed = texts_ - texts_at_presentation_;
  texts_at_presentation_ = texts_;
  if (handed != 1) {
    return faults_.Add("read " + std::to_string(next_number_) +
                       " handed over " + std::to_string(handed) +
                       " texts, not one");
  }
  const char* bar = std::strchr(presentation, '|');
  char* end = nullptr;
  const long long number = std::strtoll(presentation, &end, 16);
  // The number must be hex right up to the bar and at least four digits long; past FFFF it grows
  // to five.
  if (bar == nullptr || end != bar || bar - presentation < 4) {
    return faults_.Add("not a presentation: " +
                       Shown(presentation, std::strlen(presentation)));
  }
  if (number != next_number_) {
    faults_.Add("message number " + std::to_string(number) + " where " +
                std::to_string(next_number_) + " was due");
  }
  // Goes on from the number seen, so a gap is one fault: 7 where 5 was due makes 8 the next.
  next_number_ = number + 1;
  const char* visible = bar + 1;
  const size_t shown = std::strlen(visible);
  // The number and bar use up part of the limit: with a limit of 64, "0001|" leaves 59, so a text
  // of 100 bytes must show exactly 59.
  const size_t room =
      presentation_max - static_cast<size_t>(visible - presentation);
  if (shown != std::min(last_length_, room)) {
    return faults_.Add("message " + std::to_string(number) + " shows " +
                       std::to_string(shown) + " characters of a text of " +
                       std::to_string(last_length_));
  }
  for (size_t i = 0; i < shown; ++i) {
    if (visible[i] != FloodByte(last_offset_ + i)) {
      return faults_.Add(
          "message " + std::to_string(number) +
          " shows a text other than the one read: " + Shown(visible, shown));
    }
  }
}

void FormatTimed(int station, uint32_t sequence, uint64_t sent_ns,
                 char out[kTimedBytes]) {
  out[0] = '<';
  WriteHex(static_cast<uint64_t>(station), kStationDigits, out + kStationAt);
  out[kSequenceAt - 1] = ':';
  WriteHex(sequence, kSequenceDigits, out + kSequenceAt);
  out[kSentAt - 1] = ':';
  WriteHex(sent_ns, kSentDigits, out + kSentAt);
  // Fills all 32 bytes and adds no terminating zero, so callers must pass the length along.
  out[kTimedBytes - 1] = '>';
}

TimedCheck::TimedCheck(int stations)
    : stations_(static_cast<size_t>(stations)) {}

void TimedCheck::Text(int station, const unsigned char* text, size_t length,
                      uint64_t read_ns) {
  bytes_ += length;
  Station& s = stations_[static_cast<size_t>(station)];
  const char* p = reinterpret_cast<const char*>(text);
  size_t left = length;
  // Completes the message left open by the station's previous text. After a text of 50 bytes, 18
  // are held and the next 14 finish it; a shorter text only adds to the part.
  if (!s.partial.empty()) {
    const size_t take = std::min(left, kTimedBytes - s.partial.size());
    s.partial.append(p, take);
    p += take;
    left -= take;
    if (s.partial.size() < kTimedBytes) return;
    Message(station, s.partial.data(), read_ns);
    s.partial.clear();
  }
  for (; left >= kTimedBytes; p += kTimedBytes, left -= kTimedBytes) {
    Message(station, p, read_ns);
  }
  // Always under 32 bytes, and empty when the text ended on a message boundary.
  s.partial.assign(p, left);
}

void TimedCheck::Message(int station, const char* message, uint64_t read_ns) {
  Station& s = stations_[static_cast<size_t>(station)];
  uint64_t named = 0;
  uint64_t sequence = 0;
  uint64_t sent_ns = 0;
  if (message[0] != '<' ||
      !ReadHex(message + kStationAt, kStationDigits, &named) ||
      message[kSequenceAt - 1] != ':' ||
      !ReadHex(message + kSequenceAt, kSequenceDigits, &sequence) ||
      message[kSentAt - 1] != ':' ||
      !ReadHex(message + kSentAt, kSentDigits, &sent_ns) ||
      message[kTimedBytes - 1] != '>') {
    // Leaves next_sequence alone, so the next well-formed message is also reported as out of
    // order.
    return faults_.Add("station " + std::to_string(station) +
                       ": not a timed message: " + Shown(message, kTimedBytes));
  }
  // The message has four hex digits for the station, so only its low 16 bits can be compared.
  if (named != (static_cast<unsigned>(station) & 0xFFFFu)) {
    faults_.Add("station " + std::to_string(station) +
                ": a message of station " + std::to_string(named));
  }
  if (sequence != s.next_sequence) {
    faults_.Add("station " + std::to_string(station) + ": message " +
                std::to_string(sequence) + " where " +
                std::to_string(s.next_sequence) + " was due");
  }
  // Wraps to 0 after FFFFFFFF, as the sender's 32-bit counter does.
  s.next_sequence = static_cast<uint32_t>(sequence) + 1;
  ++messages_;
  // Unsigned, so a send time after the read time counts as 0 and not as a huge latency.
  const uint64_t latency = read_ns > sent_ns ? read_ns - sent_ns : 0;
  latencies_.push_back(latency);
  // Chosen by send time, not read time; until set_settled_from is called the bound is the largest
  // value.
  if (sent_ns >= settled_from_ns_) settled_latencies_.push_back(latency);
}

void TimedCheck::Finish() {
  for (size_t i = 0; i < stations_.size(); ++i) {
    if (!stations_[i].partial.empty()) {
      faults_.Add("station " + std::to_string(i) + ": ends with " +
                  std::to_string(stations_[i].partial.size()) +
                  " bytes of a message");
    }
  }
}

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull +
         static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace tcpmsg_bench
