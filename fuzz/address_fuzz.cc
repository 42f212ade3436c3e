// Fuzz target: arbitrary header, address, station and full-address texts
// through the five address services.
//
// What must hold for every input:
// - results lie within their sets, and equal what a separate reading of the
//   tag syntax (below) gives;
// - a header buffer receives at most 4 bytes and an address buffer at most
//   13, and only when the call says it writes them;
// - the caller's texts, full addresses included, are unchanged;
// - canonical texts parse back to the same record, and validating them again
//   changes nothing.
//
// The input texts sit in heap blocks of exactly their size, so a read past a
// terminator is an AddressSanitizer report.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/link_double.h"
#include "udrv.h"

namespace {

// --- The tag syntax, read again from its definition. ---

int RefDirection(const std::string& header) {  // 'T', 'R' or 0 (invalid)
  if (header.size() < 2) return 0;
  const char c0 = header[0], c1 = header[1];
  if (c1 != 'X' && c1 != 'x') return 0;
  if (c0 == 'T' || c0 == 't') return 'T';
  if (c0 == 'R' || c0 == 'r') return 'R';
  return 0;
}

struct RefAddress {
  int32_t number = 0;
  int32_t suffix = 0;
  bool operator==(const RefAddress& o) const {
    return number == o.number && suffix == o.suffix;
  }
};

RefAddress ParseRefAddress(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) != nullptr &&
         text[i] != '\0') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  RefAddress out;
  size_t end = 0;  // the character examined for the suffix
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Saturating, in a wider type than the result.
    long double value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (value < 1e12L) value = value * 10 + (text[i] - '0');
    }
    end = i;
    if (negative) value = -value;
    if (value > 2147483647.0L) value = 2147483647.0L;
    if (value < -2147483648.0L) value = -2147483648.0L;
    out.number = static_cast<int32_t>(value);
  }
  const char at = end < text.size() ? text[end] : '\0';
  out.suffix = (at == 'H' || at == 'h') ? 72 : 0;
  return out;
}

std::string RefCanonicalAddress(const RefAddress& a) {
  std::string out = std::to_string(a.number);
  if (a.suffix == 72) out += 'H';
  return out;
}

// A full address: status 0, 2 or 5, and the records a fresh local record
// pair ends with (direction 0, number 0, suffix 0 where a parse did not set
// them).
struct RefFull {
  int status = 5;
  int direction = 0;
  RefAddress address;
};

RefFull ParseRefFull(const std::string& text) {
  RefFull out;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return out;
  out.direction = RefDirection(text.substr(0, colon));
  if (out.direction == 0) {
    out.status = 2;
    return out;
  }
  out.status = 0;
  out.address = ParseRefAddress(text.substr(colon + 1));
  return out;
}

// --- Buffers. ---

// An input text in a heap block of exactly its size (terminator included).
class Text {
 public:
  explicit Text(const std::string& s) : size_(s.size() + 1), data_(new char[size_]) {
    std::memcpy(data_.get(), s.c_str(), size_);
  }
  char* get() { return data_.get(); }
  std::string bytes() const { return std::string(data_.get(), size_); }
  std::string str() const { return std::string(data_.get()); }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// A host buffer: the text, its terminator, then filler that shows every
// byte written beyond the text.
class HostBuffer {
 public:
  static constexpr size_t kSlack = 24;
  explicit HostBuffer(const std::string& text)
      : bytes_(text.size() + 1 + kSlack, '\xA5') {
    std::memcpy(bytes_.data(), text.c_str(), text.size() + 1);
    before_ = bytes_;
  }
  char* get() { return bytes_.data(); }
  std::string str() const { return std::string(bytes_.data()); }
  bool Unchanged() const { return bytes_ == before_; }
  // True when no byte at or after position limit changed.
  bool UnchangedFrom(size_t limit) const {
    for (size_t i = limit; i < bytes_.size(); ++i) {
      if (bytes_[i] != before_[i]) return false;
    }
    return true;
  }

 private:
  std::vector<char> bytes_;
  std::vector<char> before_;
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "address_fuzz: %s [%s]\n", what, detail.c_str());
  std::abort();
}

void Check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) Fail(what, detail);
}

// --- The services, one by one. ---

void CheckValidHeader(const std::string& header) {
  HostBuffer buffer(header);
  const int r = UDrvValidHeader(buffer.get());
  const int direction = RefDirection(header);
  Check(r == (direction != 0 ? 0 : 2), "UDrvValidHeader result", header);
  if (r != 0) {
    Check(buffer.Unchanged(), "UDrvValidHeader wrote on failure", header);
    return;
  }
  Check(buffer.UnchangedFrom(4), "UDrvValidHeader wrote past 4 bytes", header);
  const std::string canonical = buffer.str();
  Check(canonical == (direction == 'T' ? "TX:" : "RX:"), "canonical header",
        header);
  // The canonical text validates to itself.
  HostBuffer again(canonical);
  Check(UDrvValidHeader(again.get()) == 0 && again.str() == canonical,
        "canonical header does not re-parse", canonical);
}

void CheckValidAddress(const std::string& header, const std::string& address) {
  Text header_text(header);
  HostBuffer buffer(address);
  const int r = UDrvValidAddress(header_text.get(), buffer.get());
  Check(header_text.str() == header, "UDrvValidAddress changed the header");
  const bool valid = RefDirection(header) != 0;
  Check(r == (valid ? 0 : 2), "UDrvValidAddress result", header);
  if (!valid) {
    Check(buffer.Unchanged(), "UDrvValidAddress wrote on failure", address);
    return;
  }
  Check(buffer.UnchangedFrom(13), "UDrvValidAddress wrote past 13 bytes",
        address);
  const RefAddress parsed = ParseRefAddress(address);
  const std::string canonical = buffer.str();
  Check(canonical == RefCanonicalAddress(parsed), "canonical address",
        address + " -> " + canonical);
  Check(ParseRefAddress(canonical) == parsed, "canonical address re-parses",
        canonical);
  HostBuffer again(canonical);
  Check(UDrvValidAddress(header_text.get(), again.get()) == 0 &&
            again.str() == canonical,
        "canonical address does not validate to itself", canonical);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int RefCompare(const std::string& s1, const std::string& f1,
               const std::string& s2, const std::string& f2) {
  const int by_name = Sign(std::strcmp(s1.c_str(), s2.c_str()));
  if (by_name != 0) return by_name;
  const signed char a = static_cast<signed char>(ParseRefFull(f1).direction);
  const signed char b = static_cast<signed char>(ParseRefFull(f2).direction);
  return a < b ? -1 : (a > b ? 1 : 0);
}

void CheckCompare(const std::string& s1, const std::string& f1,
                  const std::string& s2, const std::string& f2) {
  Text ts1(s1), tf1(f1), ts2(s2), tf2(f2);
  const std::string before = tf1.bytes() + '|' + tf2.bytes();
  const int r = UDrvCompareAddress(ts1.get(), tf1.get(), ts2.get(), tf2.get());
  Check(r == -1 || r == 0 || r == 1, "UDrvCompareAddress out of range");
  Check(tf1.bytes() + '|' + tf2.bytes() == before,
        "UDrvCompareAddress changed a full address");
  Check(r == RefCompare(s1, f1, s2, f2), "UDrvCompareAddress order",
        s1 + "|" + f1 + " vs " + s2 + "|" + f2);
  const int back = UDrvCompareAddress(ts2.get(), tf2.get(), ts1.get(), tf1.get());
  Check(back == -r, "UDrvCompareAddress not antisymmetric");
  Check(UDrvCompareAddress(ts1.get(), tf1.get(), ts1.get(), tf1.get()) == 0,
        "UDrvCompareAddress not reflexive");
}

int RefSame(const std::string& s1, const std::string& f1,
            const std::string& s2, const std::string& f2) {
  const RefFull a = ParseRefFull(f1), b = ParseRefFull(f2);
  return s1 == s2 && a.direction == b.direction &&
         a.address.number == b.address.number;
}

void CheckGetHeaderAddress(const std::string& s1, const std::string& f1,
                           const std::string& s2, const std::string& f2) {
  Text ts1(s1), tf1(f1), ts2(s2), tf2(f2);
  const std::string before = tf1.bytes() + '|' + tf2.bytes();
  HostBuffer header_out(""), address_out("");
  const int r = UDrvGetHeaderAddress(ts1.get(), tf1.get(), ts2.get(), tf2.get(),
                                     header_out.get(), address_out.get());
  Check(r == 0 || r == 1, "UDrvGetHeaderAddress out of range");
  Check(tf1.bytes() + '|' + tf2.bytes() == before,
        "UDrvGetHeaderAddress changed a full address");
  Check(header_out.UnchangedFrom(4), "header output past 4 bytes");
  Check(address_out.UnchangedFrom(13), "address output past 13 bytes");
  Check(r == RefSame(s1, f1, s2, f2), "UDrvGetHeaderAddress identity",
        s1 + "|" + f1 + " vs " + s2 + "|" + f2);

  const RefFull second = ParseRefFull(f2);
  const std::string header = header_out.str(), address = address_out.str();
  Check(header == (second.direction == 'T' ? "TX:" : "RX:"), "header output",
        f2 + " -> " + header);
  Check(address == RefCanonicalAddress(second.address), "address output",
        f2 + " -> " + address);
  Check(UDrvGetHeaderAddress(ts1.get(), tf1.get(), ts1.get(), tf1.get(),
                             header_out.get(), address_out.get()) == 1,
        "a full address is not the same item as itself", f1);

  // The canonical pair, as a full address, names the same item.
  if (second.status == 0) {
    const std::string canonical = header + address;
    const RefFull again = ParseRefFull(canonical);
    Check(again.status == 0 && again.direction == second.direction &&
              again.address == second.address,
          "canonical full address re-parses differently", canonical);
    Text tc(canonical);
    HostBuffer h2(""), a2("");
    Check(UDrvGetHeaderAddress(ts2.get(), tc.get(), ts2.get(), tf2.get(),
                               h2.get(), a2.get()) == 1 &&
              h2.str() == header && a2.str() == address,
          "canonical full address is another item", canonical);
  }
}

void CheckGetType(const std::string& header, const std::string& address) {
  Text th(header), ta(address);
  Check(UDrvGetType(th.get(), ta.get()) == 1, "UDrvGetType result");
  Check(th.str() == header && ta.str() == address, "UDrvGetType changed a text");
}

// A text as the host would pass it: up to the first zero byte.
std::string NextText(FuzzedDataProvider* in) {
  std::string s = in->ConsumeRandomLengthString(96);
  return s.substr(0, s.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string header = NextText(&in);
  const std::string address = NextText(&in);
  const std::string station1 = NextText(&in);
  const std::string full1 = NextText(&in);
  const std::string station2 = in.ConsumeBool() ? station1 : NextText(&in);
  const std::string full2 = NextText(&in);

  CheckValidHeader(header);
  CheckValidAddress(header, address);
  CheckCompare(station1, full1, station2, full2);
  CheckGetHeaderAddress(station1, full1, station2, full2);
  CheckGetType(header, address);

  // The trace lines went to the link double; they are not under test here.
  tcpmsg::test::LinkDouble::Instance().ClearCalls();
  return 0;
}
