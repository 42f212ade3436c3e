/*
 * Read parses a message into its driver number and records, checks both against what the station
 * showed before, and returns the first broken rule as text. It keeps, per station, the records
 * read and the gaps a cut may hide; Missing later compares these, through Seen, with the ranges
 * the connections report as delivered. Messages must therefore come in reading order, with
 * DriverGone called between the last message of one driver load and the first of the next.
 */
#include "tests/stress/delivery_ledger.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tcpmsg {
namespace test {
namespace {

constexpr size_t kPresentationMax = 80;
constexpr uint64_t kOpenEnd = std::numeric_limits<uint64_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DeliveryLedger::DeliveryLedger(std::vector<char> tags) {
  for (char tag : tags) {
    Station s;
    s.tag = tag;
    stations_.push_back(s);
  }
}

// Only the driver's numbering restarts. last_record, read and shadows stay, because the record
// order is checked across loads too.
void DeliveryLedger::DriverGone() {
  for (Station& s : stations_) s.next_number = 1;
}

std::string DeliveryLedger::Read(size_t station, const std::string& shown) {
  Station& s = stations_[station];
  ++messages_;
  const std::string where = "station " + std::string(1, s.tag) + ", message \"" +
                            shown + "\": ";
  const size_t bar = shown.find('|');
  // "%04X" pads to at least four digits, so a bar before index 4 is a fault, while numbers above
  // FFFF may be longer.
  if (bar == std::string::npos || bar < 4) return where + "no \"%04X|\" number";
  const std::string hex = shown.substr(0, bar);
  char* end = nullptr;
  const unsigned long number = std::strtoul(hex.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return where + "number is not hex";
  if (number != s.next_number) {
    return where + "driver number " + std::to_string(number) + ", expected " +
           std::to_string(s.next_number);
  }
  ++s.next_number;

  // A text of exactly 80 characters may have been cut or may just fit; it counts as cut, so an
  // unfinished last record is accepted.
  const bool cut = shown.size() >= kPresentationMax;
  if (shown.size() > kPresentationMax) return where + "longer than 80 characters";
  const std::string text = shown.substr(bar + 1);
  if (text.empty()) return where + "empty text";
  std::vector<uint64_t> records;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != s.tag) return where + "not a record of this station at " +
                                  std::to_string(at);
    size_t digits = at + 1;
    while (digits < text.size() && IsDigit(text[digits])) ++digits;
    if (digits == text.size()) {
      if (cut) break;  // the record the cut went through
      return where + "a record without its end";
    }
    if (text[digits] != ';' || digits == at + 1) {
      return where + "malformed record at " + std::to_string(at);
    }
    records.push_back(std::strtoull(text.substr(at + 1, digits - at - 1).c_str(),
                                    nullptr, 10));
    at = digits + 1;
  }
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i] != records[i - 1] + 1) {
      return where + "records not consecutive within one block";
    }
  }
  if (!records.empty()) {
    if (records.front() <= s.last_record) {
      return where + "record " + std::to_string(records.front()) +
             " after record " + std::to_string(s.last_record) +
             " was read (repeated or out of order)";
    }
    // The first record of this message ends the open shadow: after a cut message whose last whole
    // record was 20, a message starting at 25 gives (20, 25), which excuses 21 to 24.
    if (s.shadow_open) {
      s.shadows.back().second = records.front();
      s.shadow_open = false;
    }
    s.last_record = records.back();
    s.read.insert(s.read.end(), records.begin(), records.end());
  }
  if (cut && !s.shadow_open) {
    s.shadows.emplace_back(s.last_record, kOpenEnd);
    s.shadow_open = true;
  }
  return "";
}

bool DeliveryLedger::Seen(const Station& s, uint64_t record) const {
  // The binary search relies on Read appending only strictly increasing records.
  if (std::binary_search(s.read.begin(), s.read.end(), record)) return true;
  for (const auto& shadow : s.shadows) {
    if (record > shadow.first && record < shadow.second) return true;
  }
  return false;
}

std::string DeliveryLedger::Missing(
    size_t station, const std::vector<RecordStation::Connection>& connections,
    uint64_t written, bool peer_ends_allowed) const {
  const Station& s = stations_[station];
  std::string out;
  if (s.last_record > written) {
    out += " record " + std::to_string(s.last_record) + " read, only " +
           std::to_string(written) + " written;";
  }
  int named = 0;
  for (const RecordStation::Connection& c : connections) {
    if (c.tainted) continue;
    if (c.ended_by_peer && peer_ends_allowed) continue;
    // A connection that delivered nothing has delivered == first - 1, so the loop does not run.
    // The limit of 8 is shared by all the connections.
    for (uint64_t r = c.first; r <= c.delivered && named < 8; ++r) {
      if (Seen(s, r)) continue;
      out += " " + std::string(1, s.tag) + std::to_string(r) + " (connection of " +
             std::to_string(c.first) + ".." + std::to_string(c.last) +
             (c.reset              ? ", reset"
              : c.ended_by_station ? ", ended"
              : c.ended_by_peer    ? ", ended by the driver"
                                   : ", open") +
             ")";
      ++named;
    }
  }
  return out;
}

}  // namespace test
}  // namespace tcpmsg
