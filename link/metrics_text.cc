/*
 * Turns a list of endpoint records into one text of metric families. MetricsText fixes the order
 * of the families and walks the records once per family, because the format wants a family's
 * samples together. The template helpers write headers, labels and line ends, and take small
 * functions that print one field or decide whether a record has a sample. Host and reason pass
 * through Field, which bounds them, and AppendLabelValue, which cuts, repairs and escapes them, so
 * odd bytes cannot break the lines around them.
 */
#include "link/metrics_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace tcpmsg {
namespace link {
namespace {

// MetricsText writes one sample per entry for each endpoint, in this order; a record whose state
// is not listed gets 0 in all of them.
const int kStates[] = {VEXNET_STATE_CONNECTING, VEXNET_STATE_CONNECTED,
                       VEXNET_STATE_RETRYING, VEXNET_STATE_PAUSED,
                       VEXNET_STATE_ENDED};

// Bytes of the valid UTF-8 character at the start of text, or 0 when it
// does not start with one (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a cut sequence).
std::size_t CharacterBytes(std::string_view text) {
  // Through unsigned char, because plain char may be signed and 0xC3 would then compare as
  // negative.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Bounds of the second byte, narrowed below for four lead bytes. E0 80 80 fails because 0x80 is
  // under 0xA0 (overlong), ED A0 80 because 0xA0 is over 0x9F (surrogate).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a cut sequence.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A C string field of a record, which may lack its terminator.
std::string_view Field(const char* field, std::size_t capacity) {
  // The search stops at capacity, so a field filled to its last byte is taken whole. The view
  // points into the record and must not outlive it.
  const void* end = std::memchr(field, '\0', capacity);
  return std::string_view(
      field, end != nullptr ? static_cast<std::size_t>(
                                  static_cast<const char*>(end) - field)
                            : capacity);
}

// Writes seconds with three decimals using integers only, so no rounding or locale decimal comma
// gets in: 1500 gives 1.500 and 7 gives 0.007. Expects ms not below zero, as -1 would give 0.-01.
void AppendMilliseconds(long long ms, std::string* out) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
  *out += text;
}

void AppendFamily(const char* name, const char* type, const char* help,
                  std::string* out) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

// name{host="...",port="..." and the caller closes the braces.
void AppendEndpoint(const char* name, const VexnetStats& record,
                    std::string* out) {
  *out += name;
  *out += "{host=\"";
  AppendLabelValue(Field(record.host, sizeof record.host), out);
  *out += "\",port=\"";
  *out += std::to_string(record.port);
  *out += '"';
}

// One sample per endpoint, of the value value(record) gives; records for
// which has(record) is false are left out, and a family without samples
// altogether.
template <typename Value, typename Has>
void AppendPerEndpoint(const std::vector<VexnetStats>& records,
                       const char* name, const char* type, const char* help,
                       Value value, Has has, std::string* out) {
  // The header waits for the first record that passes has, so it appears once and before the
  // samples.
  bool announced = false;
  for (const VexnetStats& record : records) {
    if (!has(record)) continue;
    if (!announced) AppendFamily(name, type, help, out);
    announced = true;
    AppendEndpoint(name, record, out);
    *out += "} ";
    value(record, out);
    *out += '\n';
  }
}

template <typename Value>
void AppendPerEndpoint(const std::vector<VexnetStats>& records,
                       const char* name, const char* type, const char* help,
                       Value value, std::string* out) {
  AppendPerEndpoint(records, name, type, help, value,
                    [](const VexnetStats&) { return true; }, out);
}

// A field of the record as a decimal number.
template <typename Member>
auto Number(Member member) {
  return [member](const VexnetStats& record, std::string* out) {
    *out += std::to_string(record.*member);
  };
}

template <typename Member>
auto Seconds(Member member) {
  return [member](const VexnetStats& record, std::string* out) {
    AppendMilliseconds(record.*member, out);
  };
}

}  // namespace

const char* StateName(int state) {
  switch (state) {
    case VEXNET_STATE_CONNECTING:
      return "connecting";
    case VEXNET_STATE_CONNECTED:
      return "connected";
    case VEXNET_STATE_RETRYING:
      return "retrying";
    case VEXNET_STATE_PAUSED:
      return "paused";
    case VEXNET_STATE_ENDED:
      return "ended";
  }
  return "unknown";
}

void AppendLabelValue(std::string_view value, std::string* out) {
  static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  std::size_t kept = 0;  // bytes of the value as cut, before escaping
  while (!value.empty()) {
    const std::size_t length = CharacterBytes(value);
    // An invalid byte counts as the three bytes of its replacement. With 254 bytes kept, a
    // two-byte character would make 256, over the limit of 255, so the value ends before it.
    // Backslashes added by escaping are not counted.
    const std::size_t adds = length == 0 ? 3 : length;
    if (kept + adds > kMaxLabelValueBytes) break;
    kept += adds;
    if (length == 0) {
      *out += kReplacement;
      // Only one byte is dropped, so that valid text right after it survives: E2 82 41 gives two
      // replacements and then A.
      value.remove_prefix(1);
      continue;
    }
    // The first byte is enough to find the three escaped characters, as longer characters start at
    // 0xC2 or above.
    const char c = value[0];
    if (c == '\\') {
      *out += "\\\\";
    } else if (c == '"') {
      *out += "\\\"";
    } else if (c == '\n') {
      *out += "\\n";
    } else {
      out->append(value.data(), length);
    }
    value.remove_prefix(length);
  }
}

std::string MetricsText(const std::vector<VexnetStats>& records,
                        std::chrono::system_clock::time_point written) {
  std::string out;
  // A starting size, not a limit: 3 records reserve 6656 bytes, and the string grows if it needs
  // more.
  out.reserve(512 + records.size() * 2048);
  const long long written_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          written.time_since_epoch())
          .count();
  AppendFamily("vexlink_metrics_written_timestamp_seconds", "gauge",
               "When the link library wrote this file, in seconds since "
               "1970-01-01 UTC.",
               &out);
  out += "vexlink_metrics_written_timestamp_seconds ";
  AppendMilliseconds(written_ms, &out);
  out += '\n';
  AppendFamily("vexlink_endpoints", "gauge",
               "Endpoints (host and port) the link library knows.", &out);
  out += "vexlink_endpoints " + std::to_string(records.size()) + "\n";

  // The state and info families below write their headers unconditionally, so without this return
  // they would leave headers with no samples.
  if (records.empty()) return out;
  AppendFamily("vexlink_endpoint_state", "gauge",
               "1 for the state the endpoint is in, 0 for the others.", &out);
  for (const VexnetStats& record : records) {
    // A paused endpoint gives 0, 0, 0, 1, 0 in the order of kStates.
    for (const int state : kStates) {
      AppendEndpoint("vexlink_endpoint_state", record, &out);
      out += ",state=\"";
      out += StateName(state);
      out += record.state == state ? "\"} 1\n" : "\"} 0\n";
    }
  }
  AppendFamily("vexlink_endpoint_info", "gauge",
               "The framing in force and the reason of the last failure or "
               "end (empty for none).",
               &out);
  for (const VexnetStats& record : records) {
    AppendEndpoint("vexlink_endpoint_info", record, &out);
    // Any framing value other than lines is shown as blocks.
    out += record.framing == VEXNET_FRAMING_LINES ? ",framing=\"lines\""
                                                  : ",framing=\"blocks\"";
    out += ",reason=\"";
    AppendLabelValue(Field(record.reason, sizeof record.reason), &out);
    out += "\"} 1\n";
  }
  AppendPerEndpoint(records, "vexlink_endpoint_handle", "gauge",
                    "The current connection's handle; 0 for none.",
                    Number(&VexnetStats::handle), &out);
  AppendPerEndpoint(records, "vexlink_endpoint_state_seconds", "gauge",
                    "Time in the current state.",
                    Seconds(&VexnetStats::state_ms), &out);
  // A negative next_try_ms means no sample: -1 is left out, while 0 is written as 0.000. The next
  // family treats last_block_ms the same way.
  AppendPerEndpoint(
      records, "vexlink_endpoint_next_try_seconds", "gauge",
      "Time until the next connect attempt; 0 when the next connect call "
      "tries. Absent while none is due.",
      Seconds(&VexnetStats::next_try_ms),
      [](const VexnetStats& r) { return r.next_try_ms >= 0; }, &out);
  AppendPerEndpoint(
      records, "vexlink_endpoint_last_block_age_seconds", "gauge",
      "Time since the last block received. Absent before the first.",
      Seconds(&VexnetStats::last_block_ms),
      [](const VexnetStats& r) { return r.last_block_ms >= 0; }, &out);
  // No filter from here on, so every record has a sample in these families, zeros included.
  AppendPerEndpoint(records, "vexlink_endpoint_connects_total", "counter",
                    "Connections made.", Number(&VexnetStats::connects), &out);
  AppendPerEndpoint(records, "vexlink_endpoint_blocks_total", "counter",
                    "Blocks (messages) received and handed to the driver.",
                    Number(&VexnetStats::blocks), &out);
  AppendPerEndpoint(records, "vexlink_endpoint_received_bytes_total",
                    "counter", "Bytes received and handed to the driver.",
                    Number(&VexnetStats::bytes), &out);
  AppendPerEndpoint(records, "vexlink_endpoint_held_texts", "gauge",
                    "Texts received that the host has not read yet.",
                    Number(&VexnetStats::held_texts), &out);
  AppendPerEndpoint(records, "vexlink_endpoint_held_bytes", "gauge",
                    "Text bytes of the texts held.",
                    Number(&VexnetStats::held_bytes), &out);
  AppendPerEndpoint(records, "vexlink_endpoint_held_cost_bytes", "gauge",
                    "The texts held as the backpressure limits count them.",
                    Number(&VexnetStats::held_cost), &out);
  return out;
}

}  // namespace link
}  // namespace tcpmsg
