// Fuzz target: the host contract as sequences.
//
// The input is a program (sequence_program.h) of host calls, the 19 entry
// points with fuzzed arguments and UDrvOpen with a fuzzed configuration,
// and of events around them: stations sending blocks and bytes through the
// reception callbacks, on handles the link library gave out and on others;
// stations ending their connections; endpoints refusing connects; blocks
// arriving while a connect is under way; the clock moving on past the
// frame gap, the watchdog time, the reply time or the wrap; the trace sink
// set and removed. It runs against the driver's objects with the link
// double, a scripted network behind it and the test clock, so a run
// depends on its input alone.
//
// Beside the driver runs HostModel, which says what the host must see. A
// finding, on which the target aborts and says what differed:
// - a result or status of any entry point other than the model's;
// - a read finish that shows anything but the presentation of the model's
//   oldest message of the current station (number and text), or touches a
//   byte of a value it must leave alone;
// - connections opened or closed (watchdog drops, closes) other than the
//   model's, or a close of the null handle;
// - a trace line longer than the trace routine's bound, or any line while
//   no trace is wanted;
// - at the end, when every station is read until its queue is empty: a
//   message the model still expects, or a text buffer left with the link
//   library.
// Every AddressSanitizer and UndefinedBehaviorSanitizer report is a finding
// too. REPRODUCE_VERBOSE=1 lists each step on stderr as it runs.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/host_model.h"
#include "fuzz/scripted_network.h"
#include "fuzz/sequence_program.h"
#include "platform/test_clock.h"
#include "tests/support/driver_reset.h"
#include "tests/support/link_double.h"
#include "udrv.h"

namespace {

using tcpmsg::fuzz::HostModel;
using tcpmsg::fuzz::Outcome;
using tcpmsg::fuzz::ProgramReader;
using tcpmsg::fuzz::ScriptedNetwork;
using tcpmsg::test::LinkDouble;
using tcpmsg::test::TraceWantedDouble;
namespace test_clock = tcpmsg::test_clock;
namespace fz = tcpmsg::fuzz;

// Bounds the running time of one input. A program that is longer stops here and is still drained
// and checked like a shorter one.
constexpr int kMaxSteps = 2000;
// "[ID: %X] " with up to 8 digits, then at most 2999 characters.
constexpr size_t kMaxTraceLine = 15 + 2999;
constexpr int kUnwritten = 0x5A5A;  // a status the driver has not written
constexpr size_t kLogKept = 40;     // steps shown with a finding

// A text for messages: printable bytes as they are, others as \xNN, cut.
std::string Quote(const std::string& s, size_t max = 48) {
  // The quote and the backslash are escaped too, so an escape in the output can't be confused with
  // the same characters in the text. The limit counts input bytes, not output characters: 48
  // unprintable bytes become 192 characters plus the quotes.
  std::string out = "\"";
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += "\"";
  if (s.size() > max) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

std::string Text(const std::string& s, bool null) {
  return null ? "null" : Quote(s);
}

// Runs one program against the driver and the model side by side. A step reads its operands, logs
// itself, makes the driver call, gives the model the same operands and the same time, and compares
// the two answers; CheckAfterStep then compares the connections. The driver and the model each
// have their own ScriptedNetwork, so an event that changes one network must be applied to the
// other as well.
class Runner {
 public:
  Runner(const uint8_t* data, size_t size)
      : in_(data, size), verbose_(std::getenv("REPRODUCE_VERBOSE") != nullptr) {}
  // The link double is a single instance that outlives the Runner, while the hook captures this
  // and the network is a member. Both must be taken out before the members go, or the driver reset
  // that follows the run could reach a destroyed object.
  ~Runner() {
    link_.SetDuringConnect(nullptr);
    link_.SetNetwork(nullptr);
  }

  void Run() {
    // The start time is part of the input, so a run can begin anywhere in the 32-bit range, the
    // last milliseconds before the wrap included. It must be set before the first step, since the
    // driver and the model both work from this clock.
    test_clock::Set(in_.U32());
    link_.SetNetwork(&network_);
    link_.SetDuringConnect([this](void* handle) { DeliverHeldBack(handle); });
    for (step_ = 1; step_ <= kMaxSteps && !in_.done(); ++step_) {
      // The remainder makes each byte value a valid operation, so no input is rejected for its
      // operation bytes.
      Step(static_cast<fz::Op>(in_.U8() % fz::kOpCount));
      CheckAfterStep();
    }
    Drain();
  }

 private:
  uint32_t Now() const { return test_clock::Now(); }

  // --- Reporting ---

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // The text is cut at 511 characters. The longest prefix, such as "2000. [t=4294967295] ", has
    // 21, so the whole line fits the 600 bytes below. Steps are logged before their driver call:
    // with verbose_ set, a crash inside the call still leaves the step on stderr, whereas log_ is
    // printed by Fail alone.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char line[600];
    std::snprintf(line, sizeof line, "%s. [t=%u] %s",
                  draining_ ? "end" : std::to_string(step_).c_str(),
                  static_cast<unsigned>(Now()), text);
    if (verbose_) std::fprintf(stderr, "%s\n", line);
    log_.emplace_back(line);
    if (log_.size() > kLogKept) log_.pop_front();
  }

  // Aborting is what makes libFuzzer treat the input as a crash and keep it. Since this does not
  // return, the checks that call it need no way to carry on after a mismatch.
  [[noreturn]] void Fail(const std::string& what) {
    std::fprintf(
        stderr, "sequence_fuzz: finding at step %s: %s\n",
        draining_ ? "end (reading every station empty)" : std::to_string(step_).c_str(),
        what.c_str());
    std::fprintf(stderr, "sequence_fuzz: the last steps:\n");
    for (const std::string& line : log_) std::fprintf(stderr, "  %s\n", line.c_str());
    std::abort();
  }

  // Compares a call's answer with the model's. The status counts only if the host passed somewhere
  // to put it: result 1 without a status pointer passes against a wanted {1, 14}. To demand that a
  // call leaves the status alone, the caller wants kUnwritten, the value it put there beforehand.
  void Expect(const char* call, const Outcome& got, bool status_seen,
              const Outcome& want) {
    if (verbose_) {
      std::fprintf(stderr, "    -> %d, status %d\n", got.result,
                   status_seen ? got.status : want.status);
    }
    if (got.result == want.result && (!status_seen || got.status == want.status)) {
      return;
    }
    Fail(std::string(call) + " returned " + std::to_string(got.result) +
         (status_seen ? " with status " + std::to_string(got.status) : "") +
         "; the model: " + std::to_string(want.result) + " with status " +
         std::to_string(want.status));
  }

  // --- Operands ---

  std::string Station(bool* null) {
    return fz::ReadText(&in_, fz::kStationNames, null);
  }

  // The handle a Handle operand names (sequence_program.h).
  void* Handle(uint8_t choice) {
    // One byte carries both the kind and the index: 13 gives kind 1 and index 3. The handle is
    // looked up in the model's network, which equals the driver's here because CheckAfterStep
    // compared the two after the previous step.
    const size_t n = choice / 4;
    switch (choice % 4) {
      case fz::kHandleOfStation: {
        const char* name = fz::kStationNames[n % fz::PoolSize(fz::kStationNames)];
        return model_.network().Latest(fz::EndpointOf(name));
      }
      case fz::kHandleGiven: return model_.network().Given(n);
      case fz::kHandleStranger: return ScriptedNetwork::Stranger(n);
      default: return nullptr;
    }
  }

  std::string Describe(void* handle) {
    return model_.network().Describe(handle) + " held by " + model_.Holders(handle);
  }

  DriverValue Value() {
    DriverValue value;
    // Gives the bytes that are not set below a known value, so that comparing whole records before
    // and after a call does not depend on stack contents.
    std::memset(&value, 0xC3, sizeof value);
    value.type = static_cast<int32_t>(in_.U32());
    const uint8_t kind = in_.U8();
    const std::string bytes = in_.Bytes();
    // An even kind gives a terminated text, cut to leave room for the zero. An odd kind fills the
    // array to its last byte with no terminator, so a driver that looks for one runs off the
    // array: "ab" becomes "abab..." to the end, zero bytes turn into '0', and an empty text into a
    // row of 'v'.
    if (kind % 2 == 0) {
      std::memset(value.value, 0, sizeof value.value);
      std::memcpy(value.value, bytes.data(),
                  std::min(bytes.size(), sizeof value.value - 1));
    } else {
      for (size_t i = 0; i < sizeof value.value; ++i) {
        value.value[i] = bytes.empty() ? 'v' : bytes[i % bytes.size()];
        if (value.value[i] == '\0') value.value[i] = '0';
      }
    }
    return value;
  }

  // --- Steps ---

  void Step(fz::Op op) {
    // Each handler reads its own operands. The order in which it reads them is the format of the
    // program, so reordering the reads gives stored inputs a different meaning.
    switch (op) {
      case fz::kOpen: return Open();
      case fz::kClose: return Close();
      case fz::kIdle: return Idle();
      case fz::kStub: return Stub();
      case fz::kService: return Service();
      case fz::kReadStart: return ReadStartStep();
      case fz::kReadFinish: {
        // Read in a statement of its own: C++ leaves the order in which call arguments are
        // evaluated open, and two reads within one call could swap their bytes between compilers.
        const int count = fz::ReadCount(&in_);
        return ReadFinish(count, in_.U8());
      }
      case fz::kWriteItem: return WriteItem();
      case fz::kWriteGroup: return WriteGroup();
      case fz::kWriteFinish: return WriteFinish();
      case fz::kSendBlock: return SendBlock();
      case fz::kSendBytes: return SendBytes();
      case fz::kSendMalformed: return SendMalformed();
      case fz::kHoldBack: return HoldBack();
      case fz::kStationEnds: return StationEnds();
      case fz::kConnects: return Connects();
      case fz::kClock: return Clock();
      case fz::kTrace: return Trace();
      // Cannot occur, because Run takes the remainder by kOpCount; the case is here so that the
      // switch names the enumerator.
      case fz::kOpCount: break;
    }
  }

  void Open() {
    const uint8_t flags = in_.U8();
    DriverConfig config;
    // The whole record gets a byte chosen by the input before the three fields are set, so
    // whatever else it holds is arbitrary but repeatable.
    std::memset(&config, in_.U8(), sizeof config);
    config.ReplyTimeoutMs = in_.U16();
    config.FrameGapMs = in_.U16();
    config.WatchdogSeconds = static_cast<int32_t>(in_.U32());
    const bool no_record = flags & 1, no_version = flags & 2, no_status = flags & 4;
    HostModel::Config model_config;
    // Without a record the model keeps the defaults of its own Config, which the driver must then
    // use too; the timeout check below compares one of them.
    if (!no_record) {
      model_config.reply_ms = config.ReplyTimeoutMs;
      model_config.frame_gap_ms = config.FrameGapMs;
      // Unsigned arithmetic, so a negative or huge number of seconds wraps instead of overflowing:
      // -1 second becomes 4294966296 ms. The model works with that wrapped time.
      model_config.watchdog_ms = static_cast<uint32_t>(config.WatchdogSeconds) * 1000u;
    }
    Log("UDrvOpen reply %u ms, frame gap %u ms, watchdog %d s%s%s%s",
        config.ReplyTimeoutMs, config.FrameGapMs, config.WatchdogSeconds,
        no_record ? ", no record" : "", no_version ? ", no version buffer" : "",
        no_status ? ", no status" : "");
    char version[100];
    std::memset(version, 0x5A, sizeof version);
    int status = kUnwritten;
    const int r =
        UDrvOpen(0x1234, no_record ? nullptr : &config, no_version ? nullptr : version,
                 no_status ? nullptr : &status);
    model_.Open(model_config);
    Expect("UDrvOpen", {r, status}, !no_status, {1, 0});
    // Should the driver write nothing, the buffer has no terminator, but strcmp stops at the first
    // byte, where 0x5A differs from '1'. The report bounds its own reading with strnlen for the
    // same reason.
    if (!no_version && std::strcmp(version, "1.01") != 0) {
      Fail("UDrvOpen's version text is " +
           Quote(std::string(version, strnlen(version, 100))));
    }
    // Checks what the driver passed on, not just what it returned: the reply time must reach the
    // link library on each open, whether it came from the record or from the defaults.
    if (link_.timeout_ms() != model_config.reply_ms) {
      Fail("UDrvOpen handed the link library the timeout " +
           std::to_string(link_.timeout_ms()) + ", not " +
           std::to_string(model_config.reply_ms));
    }
    if (link_.receiver() != &HandTCPIntsExt)
      Fail("UDrvOpen registered no HandTCPIntsExt");
  }

  void Close() {
    Log("UDrvClose");
    const int r = UDrvClose();
    model_.Close();
    if (r != 7)
      Fail("UDrvClose returned " + std::to_string(r) + ", not VEXNETShutdown's 7");
  }

  void Idle() {
    Log("UDrvOnIdle");
    // Just the return value is compared here. Connections that the idle call drops show up in
    // CheckAfterStep, as the handles closed during this step.
    const int r = UDrvOnIdle();
    const int want = model_.Idle(Now());
    if (r != want) {
      Fail("UDrvOnIdle returned " + std::to_string(r) + "; the model has " +
           std::to_string(want) + " stations");
    }
  }

  void Stub() {
    const uint8_t which = in_.U8() % 5;
    // Read for each of the five calls though one uses it, so a stub step takes the same operands
    // whichever call it picks. The wanted result starts as 1, which the three unsolicited-message
    // calls keep; UDrvValidLong1 gives 1 for 0 or less and 0 for 5.
    const int32_t value = static_cast<int32_t>(in_.U32());
    int r = 0, want = 1;
    switch (which) {
      case 0:
        Log("UDrvValidLong1(%d)", value);
        r = UDrvValidLong1(value);
        want = value <= 0 ? 1 : 0;
        break;
      case 1:
        Log("UDrvExecuteMessage");
        r = UDrvExecuteMessage();
        want = 0;
        break;
      case 2:
        Log("UDrvGetUnsolicitedMessage");
        r = UDrvGetUnsolicitedMessage();
        break;
      case 3:
        Log("UDrvProcessUnsolicitedReadMessage");
        r = UDrvProcessUnsolicitedReadMessage();
        break;
      default:
        Log("UDrvProcessUnsolicitedReadMessageExt");
        r = UDrvProcessUnsolicitedReadMessageExt();
        break;
    }
    if (r != want) {
      Fail("entry point " + std::to_string(which) +
           " of the lifecycle stubs returned " + std::to_string(r) + ", not " +
           std::to_string(want));
    }
  }

  // The address services: results within their sets; they touch nothing a
  // host sees of the stations (the model goes on unchanged). The full
  // oracle of each service is address_fuzz's.
  void Service() {
    const uint8_t which = in_.U8() % 5;
    bool null_a = false, null_b = false, null_c = false, null_d = false;
    // Calls 0, 1 and 4 take a header, with an address for the last two; calls 2 and 3 take two
    // pairs of station and full address. The groups read different operands, hence the early
    // return.
    if (which == 0 || which == 1 || which == 4) {
      const std::string header = fz::ReadText(&in_, fz::kHeaders, &null_a);
      const std::string address =
          which == 0 ? std::string() : fz::ReadText(&in_, fz::kAddresses, &null_b);
      // Host buffers with room for the canonical texts.
      std::vector<char> hbuf(std::max<size_t>(header.size() + 1, 4));
      // The sizes are the larger of the text with its terminator and the canonical form: an empty
      // header still gets 4 bytes, enough for "TX:" and its zero. As heap blocks of just that
      // size, they let AddressSanitizer report a write beyond them.
      std::vector<char> abuf(std::max<size_t>(address.size() + 1, 13));
      std::memcpy(hbuf.data(), header.c_str(), header.size() + 1);
      std::memcpy(abuf.data(), address.c_str(), address.size() + 1);
      const bool valid = fz::HeaderDirection(header) != 0;
      if (which == 0) {
        Log("UDrvValidHeader(%s)", Text(header, null_a).c_str());
        const int r = UDrvValidHeader(null_a ? nullptr : hbuf.data());
        if (r != (valid ? 0 : 2)) Fail("UDrvValidHeader returned " + std::to_string(r));
        // A valid header is rewritten in place to its canonical form, so the buffer is checked as
        // well as the result; after a refusal its content is not looked at.
        if (r == 0 &&
            std::strcmp(hbuf.data(),
                        fz::HeaderDirection(header) == 'T' ? "TX:" : "RX:") != 0) {
          Fail("UDrvValidHeader wrote " + Quote(hbuf.data()));
        }
      } else if (which == 1) {
        Log("UDrvValidAddress(%s, %s)", Text(header, null_a).c_str(),
            Text(address, null_b).c_str());
        const int r = UDrvValidAddress(null_a ? nullptr : hbuf.data(),
                                       null_b ? nullptr : abuf.data());
        // The wanted result follows from the header alone. The address varies, null included,
        // without changing what is expected.
        if (r != (valid ? 0 : 2))
          Fail("UDrvValidAddress returned " + std::to_string(r));
      } else {
        Log("UDrvGetType(%s, %s)", Text(header, null_a).c_str(),
            Text(address, null_b).c_str());
        const int r =
            UDrvGetType(null_a ? nullptr : hbuf.data(), null_b ? nullptr : abuf.data());
        // The type is 1 whatever the header and address are, valid or not.
        if (r != 1) Fail("UDrvGetType returned " + std::to_string(r));
      }
      return;
    }
    const std::string s1 = Station(&null_a);
    const std::string f1 = fz::ReadText(&in_, fz::kFullAddresses, &null_b);
    const std::string s2 = Station(&null_c);
    const std::string f2 = fz::ReadText(&in_, fz::kFullAddresses, &null_d);
    const char* a1 = null_a ? nullptr : s1.c_str();
    const char* b1 = null_b ? nullptr : f1.c_str();
    const char* a2 = null_c ? nullptr : s2.c_str();
    const char* b2 = null_d ? nullptr : f2.c_str();
    if (which == 2) {
      Log("UDrvCompareAddress(%s, %s, %s, %s)", Text(s1, null_a).c_str(),
          Text(f1, null_b).c_str(), Text(s2, null_c).c_str(), Text(f2, null_d).c_str());
      const int r = UDrvCompareAddress(a1, b1, a2, b2);
      if (r < -1 || r > 1) Fail("UDrvCompareAddress returned " + std::to_string(r));
      return;
    }
    // Bits 0 and 1 each withhold one output buffer, so the call also meets either or both as null.
    // The arrays hold 4 and 13 bytes, the same minimum sizes as the host buffers above.
    const uint8_t flags = in_.U8();
    Log("UDrvGetHeaderAddress(%s, %s, %s, %s)", Text(s1, null_a).c_str(),
        Text(f1, null_b).c_str(), Text(s2, null_c).c_str(), Text(f2, null_d).c_str());
    char header_out[4];
    char address_out[13];
    const int r =
        UDrvGetHeaderAddress(a1, b1, a2, b2, (flags & 1) ? nullptr : header_out,
                             (flags & 2) ? nullptr : address_out);
    if (r != 0 && r != 1) Fail("UDrvGetHeaderAddress returned " + std::to_string(r));
  }

  // Decodes the operands and leaves the call to ReadStart, which Drain also uses with fixed
  // arguments.
  void ReadStartStep() {
    bool null_station = false, null_header = false;
    const std::string station = Station(&null_station);
    const std::string header = fz::ReadText(&in_, fz::kHeaders, &null_header);
    const int count = fz::ReadCount(&in_);
    const uint8_t flags = in_.U8();
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    // With a count below one the loop does not run and the lists stay empty, yet the count goes to
    // the driver unchanged. The nulls are kept beside the texts because a std::string cannot stand
    // for a null pointer.
    for (int i = 0; i < count; ++i) {
      bool null = false;
      texts.push_back(fz::ReadText(&in_, fz::kAddresses, &null));
      nulls.push_back(null);
    }
    ReadStart(station, null_station, header, null_header, texts, nulls, count, flags);
  }

  void ReadStart(const std::string& station, bool null_station,
                 const std::string& header, bool null_header,
                 const std::vector<std::string>& texts, const std::vector<bool>& nulls,
                 int count, uint8_t flags) {
    const bool no_addresses = flags & 1, no_status = flags & 2;
    Log("UDrvReadGroupStart(%s, %s, %d addresses%s)%s",
        Text(station, null_station).c_str(), Text(header, null_header).c_str(), count,
        no_addresses ? " (no array)" : "", no_status ? ", no status" : "");
    // The pointers refer to the caller's strings, which are complete and const here, so they stay
    // valid throughout the call.
    std::vector<const char*> addresses;
    for (size_t i = 0; i < texts.size(); ++i) {
      addresses.push_back(nulls[i] ? nullptr : texts[i].c_str());
    }
    int status = kUnwritten;
    const int r = UDrvReadGroupStart(null_station ? nullptr : station.c_str(),
                                     null_header ? nullptr : header.c_str(),
                                     no_addresses ? nullptr : addresses.data(), count,
                                     no_status ? nullptr : &status);
    // The model goes second. If a block was held back, the driver has by now received it through
    // the hook inside its connect, and the model plays its own armed copy during this call.
    const Outcome want = model_.ReadStart(station, header, Now());
    Expect(("UDrvReadGroupStart of " + Quote(station)).c_str(), {r, status}, !no_status,
           want);
  }

  // A read finish into count values (fewer than one: an array of one that
  // must stay untouched), each checked against the model's presentation.
  void ReadFinish(int count, uint8_t flags) {
    const bool no_values = flags & 1, no_status = flags & 2;
    Log("UDrvReadGroupFinish(%d values%s)%s", count, no_values ? ", no array" : "",
        no_status ? ", no status" : "");
    // At least one value, so that there is an element to check even when the count is zero or
    // negative.
    std::vector<DriverValue> values(static_cast<size_t>(std::max(count, 1)));
    std::memset(values.data(), 0x5A, values.size() * sizeof(DriverValue));
    const std::vector<DriverValue> before = values;
    int status = kUnwritten;
    // Taken before either side finishes the read, so that the reports below name the station this
    // finish was for.
    const std::optional<std::string> station = model_.current();
    const int r = UDrvReadGroupFinish(no_values ? nullptr : values.data(), count,
                                      no_status ? nullptr : &status);
    // Stays empty when the model has no message to show; otherwise it holds the exact text that
    // each value within the count must carry.
    std::optional<std::string> shown;
    const Outcome want = model_.ReadFinish(no_values, count, Now(), &shown);

    const std::string who =
        station ? "read finish of " + Quote(*station) : "read finish";
    for (size_t i = 0; i < values.size(); ++i) {
      const DriverValue& v = values[i];
      const DriverValue& old = before[i];
      // Tested first, so that a message the driver failed to deliver is reported as missing, with
      // the text the model expected, and not as a mismatch against filler bytes.
      if (shown && i == 0 && std::memcmp(&v, &old, sizeof v) == 0) {
        Fail(who + ": the host got no message (" + std::to_string(r) + ", status " +
             std::to_string(status) + "); the model's oldest message is " +
             Quote(*shown, 90));
      }
      // With no message, or beyond the count, a value must keep its filler byte for byte. After a
      // finish of three values on an empty queue, all three are compared this way.
      if (!shown || static_cast<int>(i) >= count) {
        if (std::memcmp(&v, &old, sizeof v) == 0) continue;
        if (i == 0 && !shown) {
          Fail(who + ": the host read " +
               Quote(std::string(v.value, strnlen(v.value, 88)), 90) +
               "; the model has no message for it (" + std::to_string(want.result) +
               ", status " + std::to_string(want.status) + ")");
        }
        Fail(who + ": value " + std::to_string(i) + " of " + std::to_string(count) +
             " was written");
      }
      const std::string text(v.value, strnlen(v.value, sizeof v.value));
      if (text != *shown) {
        // The number is the part before the bar: "0007|abc" gives "0007". If it equals the one
        // last read from this station, the report says so, which tells a message delivered twice
        // from one lost or altered. A station not read before has an empty entry.
        const std::string number = text.substr(0, text.find('|'));
        const bool again = station && last_read_[*station] == number;
        Fail(who + ": the host read " + Quote(text, 90) + " in value " +
             std::to_string(i) + "; the model's oldest message is " +
             Quote(*shown, 90) +
             (again ? "; the host read a message numbered " + number +
                          " of this station before"
                    : ""));
      }
      if (v.type != kDriverValueText)
        Fail(who + ": type code " + std::to_string(v.type));
      // The presentation owns its characters and one terminator, and the rest must still be
      // filler. For "0007|a", six characters long, bytes 0 to 6 are the driver's and the
      // comparison starts at byte 7.
      if (std::memcmp(v.host_data, old.host_data, sizeof v.host_data) != 0 ||
          std::memcmp(v.value + text.size() + 1, old.value + text.size() + 1,
                      sizeof v.value - text.size() - 1) != 0) {
        Fail(who + ": value " + std::to_string(i) +
             " was written outside its type code and presentation");
      }
    }
    // Comes after the values, so that a wrong message is reported by its text and not merely by a
    // differing result or status.
    Expect(who.c_str(), {r, status}, !no_status, want);
    if (shown) last_read_[*station] = shown->substr(0, shown->find('|'));
  }

  void WriteItem() {
    bool null_station = false, null_header = false, null_address = false;
    const std::string station = Station(&null_station);
    const std::string header = fz::ReadText(&in_, fz::kHeaders, &null_header);
    const std::string address = fz::ReadText(&in_, fz::kAddresses, &null_address);
    const uint8_t flags = in_.U8();
    // Read even if the flags withhold the value, so the operands that make up this step do not
    // depend on the flags.
    const DriverValue value = Value();
    const bool no_value = flags & 1, no_status = flags & 2;
    Log("UDrvWriteItemStart(%s, %s, %s)%s%s", Text(station, null_station).c_str(),
        Text(header, null_header).c_str(), Text(address, null_address).c_str(),
        no_value ? ", no value" : "", no_status ? ", no status" : "");
    // The driver gets a copy and the original stays as the reference; the call takes a plain
    // pointer, and a write through it would go unnoticed without the comparison below.
    DriverValue copy = value;
    int status = kUnwritten;
    const int r =
        UDrvWriteItemStart(null_station ? nullptr : station.c_str(),
                           null_header ? nullptr : header.c_str(),
                           null_address ? nullptr : address.c_str(),
                           no_value ? nullptr : &copy, no_status ? nullptr : &status);
    // Item and group writes share this model call. It takes the station, the header and the time,
    // so values, addresses and their count must have no influence on the result.
    const Outcome want = model_.WriteStart(station, header, Now());
    if (std::memcmp(&copy, &value, sizeof value) != 0)
      Fail("UDrvWriteItemStart changed the value");
    Expect(("UDrvWriteItemStart of " + Quote(station)).c_str(), {r, status}, !no_status,
           want);
  }

  void WriteGroup() {
    bool null_station = false, null_header = false;
    const std::string station = Station(&null_station);
    const std::string header = fz::ReadText(&in_, fz::kHeaders, &null_header);
    const int count = fz::ReadCount(&in_);
    const uint8_t flags = in_.U8();
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    std::vector<DriverValue> values;
    // The input alternates: the address of one item, then its value, then the next address.
    for (int i = 0; i < count; ++i) {
      bool null = false;
      texts.push_back(fz::ReadText(&in_, fz::kAddresses, &null));
      nulls.push_back(null);
      values.push_back(Value());
    }
    // Gathered after the loop above because texts reallocates as it grows: that moves the strings,
    // and the characters of short ones kept inside the object move with them. Pointers taken
    // earlier could dangle.
    std::vector<const char*> addresses;
    for (size_t i = 0; i < texts.size(); ++i) {
      addresses.push_back(nulls[i] ? nullptr : texts[i].c_str());
    }
    const bool no_values = flags & 1, no_addresses = flags & 2, no_status = flags & 4;
    Log("UDrvWriteGroupStart(%s, %s, %d values%s%s)%s",
        Text(station, null_station).c_str(), Text(header, null_header).c_str(), count,
        no_values ? ", no value array" : "", no_addresses ? ", no address array" : "",
        no_status ? ", no status" : "");
    const std::vector<DriverValue> before = values;
    int status = kUnwritten;
    const int r = UDrvWriteGroupStart(null_station ? nullptr : station.c_str(),
                                      null_header ? nullptr : header.c_str(),
                                      no_addresses ? nullptr : addresses.data(),
                                      no_values ? nullptr : values.data(), count,
                                      no_status ? nullptr : &status);
    const Outcome want = model_.WriteStart(station, header, Now());
    // An empty vector may have a null data pointer, which memcmp must not be given even for zero
    // bytes; UndefinedBehaviorSanitizer would report the harness itself.
    if (!values.empty() && std::memcmp(values.data(), before.data(),
                                       values.size() * sizeof(DriverValue)) != 0) {
      Fail("UDrvWriteGroupStart changed a value");
    }
    Expect(("UDrvWriteGroupStart of " + Quote(station)).c_str(), {r, status},
           !no_status, want);
  }

  void WriteFinish() {
    const uint8_t flags = in_.U8();
    const bool group = flags & 1, no_status = flags & 2;
    const char* name = group ? "UDrvWriteGroupFinish" : "UDrvWriteItemFinish";
    Log("%s%s", name, no_status ? ", no status" : "");
    int status = kUnwritten;
    int* where = no_status ? nullptr : &status;
    const int r = group ? UDrvWriteGroupFinish(where) : UDrvWriteItemFinish(where);
    // Asked on the same clock reading the driver had, since nothing moves the clock between the
    // two calls.
    const bool late = model_.WriteFinishLate(Now());
    // The result is 1 either way and the lateness shows in the status alone: 14 when late. In
    // time, the driver must not write the status at all, so the filler is what is wanted.
    Expect(name, {r, status}, !no_status, {1, late ? 14 : kUnwritten});
  }

  void SendBlock() {
    void* handle = Handle(in_.U8());
    const std::string bytes = in_.Bytes();
    Log("block %s on %s", Quote(bytes).c_str(), Describe(handle).c_str());
    // Exactly the block's size, so that a read past it is a report.
    std::vector<unsigned char> data(bytes.begin(), bytes.end());
    // An empty block goes in as null with length 0. That is a valid block, which the model takes
    // too, unlike the null with a positive length that SendMalformed sends.
    HandTCPIntsExt(handle, data.empty() ? nullptr : data.data(),
                   static_cast<int>(data.size()));
    model_.Block(handle, bytes, Now());
  }

  void SendBytes() {
    void* handle = Handle(in_.U8());
    const int n = in_.U8();
    Log("%d bytes one by one on %s", n, Describe(handle).c_str());
    // Stops when the input runs out, so fewer bytes than the logged number may be sent.
    for (int i = 0; i < n && !in_.done(); ++i) {
      const uint8_t gap = in_.U8();
      const unsigned char byte = in_.U8();
      // Gaps below 0xF0 are milliseconds, 0 to 239. The sixteen values above aim at the frame gap
      // itself, from 8 ms under it to 7 over: with a frame gap of 50, 0xF8 waits exactly 50 and
      // 0xF9 waits 51, the first that is more than the gap. Signed 64-bit arithmetic and the floor
      // at 0 matter for small gaps: 3 with 0xF0 gives -5, which unsigned would be a jump of weeks.
      if (gap < 0xF0) {
        test_clock::Advance(gap);
      } else {
        const int64_t ms = int64_t{model_.config().frame_gap_ms} + gap - 0xF8;
        test_clock::Advance(static_cast<uint32_t>(std::max<int64_t>(ms, 0)));
      }
      if (verbose_)
        Log("  byte %s", Quote(std::string(1, static_cast<char>(byte))).c_str());
      HandTCPInts(handle, byte);
      // The clock moved before the driver got the byte and stands still until here, so both sides
      // date the byte alike.
      model_.Byte(handle, byte, Now());
    }
  }

  // Blocks the driver must refuse: no data with a length, or a negative
  // length. Nothing a host sees changes.
  void SendMalformed() {
    void* handle = Handle(in_.U8());
    const uint8_t kind = in_.U8();
    const int n = in_.U8();
    unsigned char data[4] = {'b', 'a', 'd', '!'};
    // The offset by one keeps both lengths off zero: 1 to 256 without data, or -256 to -1 with a
    // real pointer. The model is not told of the block, so whatever the driver makes of it appears
    // as a difference in this step's check or a later read.
    if (kind % 2 == 0) {
      Log("block without data, length %d, on %s", 1 + n, Describe(handle).c_str());
      HandTCPIntsExt(handle, nullptr, 1 + n);
    } else {
      Log("block of length %d on %s", -1 - n, Describe(handle).c_str());
      HandTCPIntsExt(handle, data, -1 - n);
    }
  }

  void HoldBack() {
    const uint8_t kind = in_.U8();
    HostModel::HoldBack early{kind % 2 == 0, nullptr, std::string()};
    // Such a handle is fixed now, not when the connect happens, so by then its connection may have
    // ended. For the connecting handle there is nothing to look up yet; the hook supplies it.
    if (!early.on_connecting_handle) early.handle = Handle(in_.U8());
    early.bytes = in_.Bytes();
    Log("block %s arrives during the next connect, on %s", Quote(early.bytes).c_str(),
        early.on_connecting_handle ? "the handle being connected"
                                   : Describe(early.handle).c_str());
    // Both sides are armed with the same block: the driver's copy is delivered by the link
    // double's hook, the model's by the model itself. On the driver's side a block still waiting
    // is replaced.
    hold_back_ = early;
    model_.ArmHoldBack(early);
  }

  // The link double's hook, inside a connect that it answered with handle.
  void DeliverHeldBack(void* handle) {
    if (!hold_back_) return;
    // Copied and disarmed before the delivery, so the block arrives once even if the driver
    // connects again while handling it. At this point the driver's connect has not returned, so it
    // may get data for a handle it has not been given yet.
    const HostModel::HoldBack early = *hold_back_;
    hold_back_.reset();
    std::vector<unsigned char> data(early.bytes.begin(), early.bytes.end());
    HandTCPIntsExt(early.on_connecting_handle ? handle : early.handle,
                   data.empty() ? nullptr : data.data(), static_cast<int>(data.size()));
  }

  void StationEnds() {
    bool null = false;
    const std::string station = Station(&null);
    const ScriptedNetwork::Endpoint e = fz::EndpointOf(station);
    Log("the station at %s:%d ends its connection", Quote(e.first).c_str(), e.second);
    // Ended in both networks, but the driver is not called: it goes on with a handle whose
    // connection is gone, and its next answered connect to this endpoint gets a new one. End notes
    // nothing for TakeClosed, so this does not count as a close by the driver.
    network_.End(e);
    model_.network().End(e);
  }

  void Connects() {
    bool null = false;
    const std::string station = Station(&null);
    const auto mode =
        static_cast<ScriptedNetwork::Mode>(in_.U8() % ScriptedNetwork::kModes);
    const ScriptedNetwork::Endpoint e = fz::EndpointOf(station);
    // In the order of ScriptedNetwork::Mode. The remainder by kModes keeps the index in range; a
    // mode added there needs a text here.
    static const char* const kModeNames[] = {
        "answers connects", "refuses new connections", "fails every connect"};
    Log("%s:%d %s", Quote(e.first).c_str(), e.second, kModeNames[mode]);
    network_.SetMode(e, mode);
    model_.network().SetMode(e, mode);
  }

  void Clock() {
    const uint8_t kind = in_.U8() % fz::kClockKinds;
    const uint32_t amount = in_.U32();
    // The low byte as a signed offset, -128 to 127, places the clock just before, on or after a
    // limit: with a frame gap of 50, an amount ending in 0xFF moves it by 49. The floors at 0
    // below keep a larger negative offset from turning into a huge forward jump.
    const int64_t delta = static_cast<int8_t>(amount);
    // The times of the model's current configuration, so the limits aimed at follow the last open.
    const HostModel::Config& c = model_.config();
    uint32_t by = amount;
    switch (kind) {
      case fz::kClockFrameGap:
        by = static_cast<uint32_t>(std::max<int64_t>(c.frame_gap_ms + delta, 0));
        break;
      case fz::kClockWatchdog:
        by =
            static_cast<uint32_t>(std::max<int64_t>(int64_t{c.watchdog_ms} + delta, 0));
        break;
      case fz::kClockReply:
        by = static_cast<uint32_t>(std::max<int64_t>(c.reply_ms + delta, 0));
        break;
      case fz::kClockBeforeWrap:
        by = (0u - static_cast<uint16_t>(amount)) - Now();
        break;
      default: break;
    }
    // The before-wrap kind has picked a target, not a distance: low bits 0x0010 put the clock at
    // 0xFFFFFFF0, 16 ms before the wrap. If it already stands past that point, unsigned
    // subtraction takes it almost all the way round. Kinds without a case of their own move by the
    // raw amount.
    Log("the clock moves on by %u ms", static_cast<unsigned>(by));
    test_clock::Advance(by);
  }

  void Trace() {
    trace_wanted_ = in_.U8() % 2 == 1;
    Log("trace sink %s", trace_wanted_ ? "set" : "removed");
    TraceWantedDouble::Instance().Set(trace_wanted_);
  }

  // --- Checks after every step ---

  void CheckAfterStep() {
    // Taking the sets also empties them, so both must be taken on each step; a close left in one
    // would be charged to a later step.
    const std::set<void*> closed = network_.TakeClosed();
    const std::set<void*> want = model_.network().TakeClosed();
    if (closed.count(nullptr) != 0)
      Fail("the driver called VEXNETDisconnect with the null handle");
    // As sets, these compare which handles were closed during the step, not in what order or how
    // often.
    if (closed != want) {
      std::string what;
      for (void* h : closed) {
        if (want.count(h) == 0)
          what += "the driver closed " + Describe(h) + ", which the model keeps; ";
      }
      for (void* h : want) {
        if (closed.count(h) == 0)
          what += "the model closes " + model_.network().Describe(h) +
                  ", which the driver kept; ";
      }
      Fail("connections closed: " + what);
    }
    // Covers what the closes do not show: connections made, with their handles, and whether the
    // library is running. Both networks number handles by the connections made so far, so one
    // connect too many or too few appears here at once.
    const std::string difference =
        network_.Difference(model_.network(), "the driver", "the model");
    if (!difference.empty()) Fail("connections: " + difference);

    // These are the lines of this step alone, judged by whether a trace is wanted now.
    for (const std::string& line : link_.trace_lines()) {
      if (!trace_wanted_)
        Fail("a trace line while no trace is wanted: " + Quote(line, 80));
      if (line.size() > kMaxTraceLine) {
        Fail("a trace line of " + std::to_string(line.size()) +
             " characters: " + Quote(line, 80));
      }
    }
    // Must come last and on each step: lines kept from a step with a sink would otherwise be held
    // against the step that removes it.
    link_.ClearCalls();
  }

  // Every station read until its queue is empty, as a host that catches up
  // does: each message the model holds must come, in order, and then no
  // text may be left with the link library.
  void Drain() {
    // From here on, log lines and findings are labelled "end" in place of a step number.
    draining_ = true;
    // A block still armed would arrive in the first connect below and add a message to a queue
    // being emptied. Both sides drop it, or the model would expect a message the driver is not
    // sent.
    hold_back_.reset();
    model_.DisarmHoldBack();
    for (size_t i = 0; i < model_.stations(); ++i) {
      const std::string name = model_.name(i);
      // Makes the station current, which is what the finishes below read from. Its endpoint may
      // still refuse connects; the model then expects that failure, and the messages already
      // queued are read all the same.
      ReadStart(name, false, "RX", false, {}, {}, 0, 0);
      CheckAfterStep();
      // The model's queue sets the number of reads, so a message the driver has lost is found by
      // ReadFinish as one the host did not get.
      while (model_.waiting(i) > 0) {
        ReadFinish(2, 0);
        CheckAfterStep();
      }
      // One read beyond the model's last message: a message the driver holds in excess is shown to
      // the host here, which ReadFinish reports.
      ReadFinish(2, 0);
      CheckAfterStep();
    }
    // With each queue read empty no message is left to own a text, so any buffer still out was not
    // given back.
    if (link_.live_blocks() != 0) {
      Fail(std::to_string(link_.live_blocks()) +
           " text buffers left with the link library after every message was read");
    }
  }

  ProgramReader in_;
  const bool verbose_;
  LinkDouble& link_ = LinkDouble::Instance();
  ScriptedNetwork network_;  // behind the link double: what the driver did
  HostModel model_;          // with a network of its own: what it must do
  std::optional<HostModel::HoldBack> hold_back_;  // the driver's side
  // Starts true, so lines traced before the first trace step are accepted; it has to agree with
  // the state that Reset leaves in TraceWantedDouble.
  bool trace_wanted_ = true;
  int step_ = 0;
  bool draining_ = false;
  std::deque<std::string> log_;
  std::map<std::string, std::string> last_read_;  // station: number last read
};

}  // namespace

// libFuzzer runs many inputs in one process, and the driver and the doubles keep their state
// between calls. Everything is put back first, so that a finding can be reproduced from its input
// alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tcpmsg::ResetDriverForTest();
  LinkDouble& link = LinkDouble::Instance();
  link.Reset();
  link.ClearCalls();
  TraceWantedDouble::Instance().Reset();
  test_clock::SetThreadId(1);

  // The Runner is a temporary and ends with this statement, so its destructor has removed the hook
  // and the network before the driver is reset below.
  Runner(data, size).Run();

  tcpmsg::ResetDriverForTest();
  // Drain looked at the buffers while the driver was still up; this second look comes after the
  // reset, when nothing may be held at all. It writes its own report because the Runner and its
  // log are gone.
  if (link.live_blocks() != 0) {
    std::fprintf(stderr, "sequence_fuzz: text buffers left after the reset\n");
    std::abort();
  }
  link.ClearCalls();
  return 0;
}
