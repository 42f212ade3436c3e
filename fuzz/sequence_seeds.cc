// The seed corpus of sequence_fuzz: the sequences of the driver's and the
// stations' unit tests (tests/driver, tests/station) and a few host orders
// of their own, written as programs (sequence_program.h).
//
//   sequence_seeds DIR           writes one file per seed into DIR
//   sequence_seeds --check DIR   exit status 1 unless DIR holds each seed
//                                exactly as written here
//
// fuzz/corpus/sequence_fuzz/ holds what the first wrote; `make fuzz` runs
// the second, so the corpus and this file do not drift apart.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/sequence_program.h"

namespace {

using namespace tcpmsg::fuzz;

// Handle operands.
uint8_t OfStation(const char* name) {
  // The low two bits of a handle operand carry its kind and the bits above them an index, so pool
  // entry 5 becomes 20 plus the kind. The cast keeps eight bits, which leaves room for indexes 0
  // to 63.
  for (size_t i = 0; i < PoolSize(kStationNames); ++i) {
    if (std::string(kStationNames[i]) == name) {
      return static_cast<uint8_t>(i << 2 | kHandleOfStation);
    }
  }
  // A name outside the pool has no index to encode. main builds the whole seed list before it
  // touches DIR, so this exit leaves the corpus as it was.
  std::fprintf(stderr, "sequence_seeds: %s is not a pool name\n", name);
  std::exit(2);
}
// Seeds use Given(0) to send on a connection after its station has ended or failed to connect
// again. The index has the same limit of 63 as in OfStation.
uint8_t Given(uint8_t i) { return static_cast<uint8_t>(i << 2 | kHandleGiven); }
uint8_t Stranger(uint8_t n) { return static_cast<uint8_t>(n << 2 | kHandleStranger); }
constexpr uint8_t kNullHandle = kHandleNull;

// Connects modes (ScriptedNetwork::Mode).
constexpr uint8_t kAnswers = 0, kRefusesNew = 1, kFailsAll = 2;

// Builds one seed by appending each operation's bytes to w_ as the call is made, so the order of
// the calls is the order of the program. The building methods return the object for chaining.
// Operands are not checked against what the driver accepts, which is how seeds come to hold bad
// headers, null texts and negative counts.
class Program {
 public:
  // The start tick goes in ahead of any operation, so a program is never empty; the --check run in
  // main relies on that to notice a seed file that does not exist.
  explicit Program(uint32_t start_tick = 1000) { w_.U32(start_tick); }

  // The watchdog is written as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF and the sign
  // survives the trip through U32.
  Program& Open(uint16_t reply_ms = 1000, uint16_t gap_ms = 50,
                int32_t watchdog_s = 0, uint8_t flags = 0) {
    w_.U8(kOpen).U8(flags).U8(0).U16(reply_ms).U16(gap_ms);
    w_.U32(static_cast<uint32_t>(watchdog_s));
    return *this;
  }
  Program& Close() { return Op(kClose); }
  Program& Idle() { return Op(kIdle); }
  // The value is written for each stub, as 0 when the caller gives none, so the operation has the
  // same length whichever stub is picked.
  Program& Stub(uint8_t which, int32_t value = 0) {
    w_.U8(kStub).U8(which).U32(static_cast<uint32_t>(value));
    return *this;
  }
  // The byte after kService selects the address service, 0 here and 1 to 4 in the next four
  // methods, and with it which operands follow. A changed selector or operand order makes the
  // existing corpus files differ.
  Program& ValidHeader(const char* header) {
    w_.U8(kService).U8(0).Text(kHeaders, header);
    return *this;
  }
  Program& ValidAddress(const char* header, const char* address) {
    w_.U8(kService).U8(1).Text(kHeaders, header).Text(kAddresses, address);
    return *this;
  }
  Program& Compare(const char* s1, const char* f1, const char* s2, const char* f2) {
    w_.U8(kService).U8(2);
    w_.Text(kStationNames, s1).Text(kFullAddresses, f1);
    w_.Text(kStationNames, s2).Text(kFullAddresses, f2);
    return *this;
  }
  Program& HeaderAddress(const char* s1, const char* f1, const char* s2,
                         const char* f2, uint8_t flags = 0) {
    w_.U8(kService).U8(3);
    w_.Text(kStationNames, s1).Text(kFullAddresses, f1);
    w_.Text(kStationNames, s2).Text(kFullAddresses, f2).U8(flags);
    return *this;
  }
  Program& Type(const char* header, const char* address) {
    w_.U8(kService).U8(4).Text(kHeaders, header).Text(kAddresses, address);
    return *this;
  }

  // The count and flags go out before the addresses, and the count is taken from the list, so the
  // two agree. Finish is different: its count stands alone and may be 0 or negative.
  Program& Read(const char* station, const char* header = "RX",
                const std::vector<const char*>& addresses = {},
                uint8_t flags = 0) {
    w_.U8(kReadStart).Text(kStationNames, station).Text(kHeaders, header);
    w_.Count(static_cast<int>(addresses.size())).U8(flags);
    for (const char* a : addresses) w_.Text(kAddresses, a);
    return *this;
  }
  Program& Finish(int count = 1, uint8_t flags = 0) {
    w_.U8(kReadFinish).Count(count).U8(flags);
    return *this;
  }
  // The value is written whatever the flags are, so the length of the operation does not depend on
  // them.
  Program& Write(const char* station, const char* header = "TX",
                 const char* address = "1", uint8_t flags = 0,
                 int32_t type = 1, const std::string& value = "12") {
    w_.U8(kWriteItem).Text(kStationNames, station).Text(kHeaders, header);
    w_.Text(kAddresses, address).U8(flags);
    return Value(type, 0, value);
  }
  Program& WriteGroup(const char* station, const char* header,
                      const std::vector<const char*>& addresses,
                      uint8_t flags = 0, bool full_values = false) {
    w_.U8(kWriteGroup).Text(kStationNames, station).Text(kHeaders, header);
    w_.Count(static_cast<int>(addresses.size())).U8(flags);
    // Types count up from 1 so that each value of a group can be told apart: addresses 1, 2 and 3
    // get types 1, 2 and 3 with the texts "value 1", "value 2" and "value 3". Each address is
    // followed directly by its value.
    int32_t type = 1;
    for (const char* a : addresses) {
      w_.Text(kAddresses, a);
      Value(type++, full_values ? 1 : 0, std::string("value ") + a);
    }
    return *this;
  }
  Program& WriteFinish(uint8_t flags = 0) {
    w_.U8(kWriteFinish).U8(flags);
    return *this;
  }

  Program& Send(const char* station, const std::string& bytes) {
    return SendOn(OfStation(station), bytes);
  }
  Program& SendOn(uint8_t handle, const std::string& bytes) {
    w_.U8(kSendBlock).U8(handle).Bytes(bytes);
    return *this;
  }
  // Each byte after the clock moves on by its gap (below 0xF0: ms; from
  // 0xF0: the frame gap plus gap - 0xF8).
  Program& Bytes(const char* station,
                 const std::vector<std::pair<uint8_t, char>>& bytes) {
    // The count is a single byte, so one call can carry at most 255 pairs. Longer runs have to be
    // split over several calls, as the full_byte_buffer seed does.
    w_.U8(kSendBytes).U8(OfStation(station)).U8(static_cast<uint8_t>(bytes.size()));
    for (const auto& b : bytes) w_.U8(b.first).U8(static_cast<uint8_t>(b.second));
    return *this;
  }
  // Text sent byte by byte, each gap ms after the one before.
  Program& Spell(const char* station, const std::string& text, uint8_t gap) {
    // The gap applies to the first character too, and Bytes gives it its meaning: a value from
    // 0xF0 up would be relative to the frame gap and not plain milliseconds.
    std::vector<std::pair<uint8_t, char>> bytes;
    for (char c : text) bytes.emplace_back(gap, c);
    return Bytes(station, bytes);
  }
  Program& Malformed(uint8_t handle, uint8_t kind, uint8_t n) {
    w_.U8(kSendMalformed).U8(handle).U8(kind).U8(n);
    return *this;
  }
  // The byte after kHoldBack says whether a handle follows: 0 here, where the block names no
  // connection, and 1 in HoldBackOn.
  Program& HoldBack(const std::string& bytes) {
    w_.U8(kHoldBack).U8(0).Bytes(bytes);
    return *this;
  }
  Program& HoldBackOn(uint8_t handle, const std::string& bytes) {
    w_.U8(kHoldBack).U8(1).U8(handle).Bytes(bytes);
    return *this;
  }
  Program& Ends(const char* station) {
    w_.U8(kStationEnds).Text(kStationNames, station);
    return *this;
  }
  Program& Connects(const char* station, uint8_t mode) {
    w_.U8(kConnects).Text(kStationNames, station).U8(mode);
    return *this;
  }
  Program& Advance(uint32_t ms) { return Clock(kClockBy, ms); }
  // The delta is narrowed to one byte and not sign-extended, so -1 would be written as the amount
  // 255. The kind is a limit such as the reply time or the watchdog, and the seeds use 0 and 1 to
  // stand on it and just past it.
  Program& Past(ClockKind kind, int8_t delta) {
    return Clock(kind, static_cast<uint8_t>(delta));
  }
  Program& BeforeWrap(uint16_t ms) { return Clock(kClockBeforeWrap, ms); }
  Program& Trace(bool on) {
    w_.U8(kTrace).U8(on ? 1 : 0);
    return *this;
  }

  const std::string& bytes() const { return w_.bytes(); }

 private:
  Program& Op(uint8_t op) {
    w_.U8(op);
    return *this;
  }
  Program& Clock(uint8_t kind, uint32_t amount) {
    w_.U8(kClock).U8(kind).U32(amount);
    return *this;
  }
  // Type, kind and text form the layout shared by single writes and group members; the kind is 1
  // only for groups built with full_values.
  Program& Value(int32_t type, uint8_t kind, const std::string& text) {
    w_.U32(static_cast<uint32_t>(type)).U8(kind).Bytes(text);
    return *this;
  }

  ProgramWriter w_;
};

const char* const kPlc = "plc1";
const char* const kPlcPort = "plc1:4660";  // the same endpoint as plc1
const char* const kOther = "10.0.0.7:4001";
const char* const kUpper = "PLC1";

// Returns the seeds in a fixed order, each with the name that main uses as its file name. Names
// must be unique, or one seed would overwrite the other and the check could not pass for both
// unless they were equal.
std::vector<std::pair<std::string, Program>> Seeds() {
  std::vector<std::pair<std::string, Program>> seeds;
  // The reference points into the vector and is good only until the next add, which may move the
  // elements. Each seed is therefore finished before the next begins, and the named references
  // below are confined to their own blocks.
  auto add = [&seeds](const char* name) -> Program& {
    seeds.emplace_back(name, Program());
    return seeds.back().second;
  };

  // --- Read cycle ---
  add("typical_event")
      .Open(1000, 50, 5).Read(kOther, "RX", {"1", "12H"}).Send(kOther, "PUMP ON")
      .Finish(2);
  // Three finishes for two blocks, each with room for three values, so the last one runs with
  // nothing left to fetch.
  add("one_message_per_finish")
      .Open().Read(kPlc).Send(kPlc, "first").Send(kPlc, "second")
      .Finish(3).Finish(3).Finish(3);
  // Three blocks meet counts of 0, -1, 1 and 1, which shows what a finish without room for a value
  // does to the queue.
  add("count_zero_drops_the_oldest")
      .Open().Read(kPlc).Send(kPlc, "a").Send(kPlc, "b").Send(kPlc, "c")
      .Finish(0).Finish(-1).Finish(1).Finish(1);
  add("no_values_keep_the_message")
      .Open().Read(kPlc).Send(kPlc, "kept").Finish(2, 1).Finish(0, 1).Finish(1);
  // The lengths 75 and 76 sit on either side of the cut. The explicit length 9 is needed because a
  // plain literal would end at its zero byte after four characters. Five blocks are matched by
  // five finishes.
  add("presentation_cut_to_80")
      .Open().Read(kPlc).Send(kPlc, std::string(75, 'x')).Send(kPlc, std::string(76, 'y'))
      .Send(kPlc, std::string("zero\0byte", 9)).Send(kPlc, "")
      .Send(kPlc, std::string(600, 'L'))
      .Finish(1).Finish(2).Finish(1).Finish(1).Finish(1);
  add("finish_before_any_start").Finish(1).Open().Finish(1, 2).Read(kPlc).Finish(1);
  add("bad_header_keeps_the_current_station")
      .Open().Read(kPlc).Send(kPlc, "for plc1").Read(kUpper, "XX").Read(kUpper, nullptr)
      .Read(kUpper, "R").Finish(1);
  add("unreachable_station")
      .Open().Connects(kOther, kRefusesNew).Read(kOther, "RX", {"1"}).Finish(1)
      .Connects(kOther, kAnswers).Finish(1);
  add("tx_reads_like_rx")
      .Open().Read(kPlc, "TX").Send(kPlc, "tx").Finish(1).Read(kPlc, "tX");
  add("write_between_read_start_and_finish")
      .Open().Read(kPlc).Send(kPlc, "read me").Write(kOther).Finish(1).Finish(1);
  add("watchdog_in_read_start")
      .Open(1000, 50, 5).Read(kPlc).Past(kClockWatchdog, 0).Read(kPlc)
      .Past(kClockWatchdog, 1).Read(kPlc).Read(kPlc);

  // --- Write cycle ---
  add("write_values_traced")
      .Open().Write(kPlc, "TX", "12H", 0, 3, "PUMP").Write(kPlc, "TX", nullptr, 1)
      .WriteGroup(kPlc, "TX", {"1", "2", "3"}).WriteGroup(kPlc, "TX", {"4"}, 0, true)
      .WriteGroup(kPlc, "TX", {"5", "6"}, 2).WriteFinish();
  add("write_header_not_tx")
      .Open().Write(kPlc, "RX").Write(kPlc, "XX").Write(kPlc, nullptr).WriteFinish()
      .Write(kPlc, "TX").WriteGroup(kOther, "rx", {"1"}).WriteFinish(1);
  // The finish comes 1100 ms after the good write but only 600 ms after the refused one. With the
  // reply time of 1000 ms, its result tells which of the two ticks was kept.
  add("write_unreachable_keeps_the_tick")
      .Open().Write(kPlc).Connects(kOther, kRefusesNew).Advance(500).Write(kOther)
      .Advance(600).WriteFinish();
  // One finish runs exactly at the reply limit and the next 1 ms beyond it. The second half
  // repeats this with a limit of 0, where the boundary is the tick of the write itself.
  add("reply_time_boundary")
      .Open(1000).WriteFinish().Write(kPlc).Past(kClockReply, 0).WriteFinish()
      .Advance(1).WriteFinish().WriteFinish(1).Write(kPlc).WriteFinish()
      .Open(0).Write(kPlc).WriteFinish().Advance(1).WriteFinish(2);
  // The write starts 100 ms before the tick wraps. After 200 ms the tick reads 100, yet the
  // unsigned difference is still 200; another 1000 ms makes 1200, past the limit of 1000.
  add("write_tick_wraps")
      .Open(1000).BeforeWrap(100).Write(kPlc).Advance(200).WriteFinish()
      .Advance(1000).WriteFinish().Advance(1).WriteFinish();
  add("write_start_at_tick_zero")
      .Open(1000).BeforeWrap(0).Write(kPlc).Advance(5000).WriteFinish();
  add("write_group_without_values")
      .Open().WriteGroup(kPlc, "TX", {}).WriteGroup(kPlc, "TX", {"1"}, 1).WriteFinish();

  // --- Lifecycle and trace ---
  add("open_twice_keeps_stations")
      .Open().Read(kPlc).Send(kPlc, "before").Open(500, 10, 1).Finish(1).Idle();
  add("open_without_record").Open(1000, 50, 5, 7).Read(kPlc).Idle();
  add("close_keeps_queue_and_counter")
      .Open().Read(kPlc).Send(kPlc, "one").Close().Read(kPlc).Finish(1).Finish(1)
      .Open().Read(kPlc).Send(kPlc, "two").Finish(1).Close().Close();
  add("stubs")
      .Stub(0, 0).Stub(0, -1).Stub(0, INT32_MIN).Stub(0, 1).Stub(0, INT32_MAX)
      .Stub(1).Stub(2).Stub(3).Stub(4).Open().Stub(1);
  // In 32-bit milliseconds 4294968 s is 4294968000 - 4294967296 = 704 ms, so the 100 ms step stays
  // below even the wrapped value. A watchdog of -1 s would wrap to 4294966296 ms.
  add("watchdog_seconds_wrap")
      .Open(1000, 50, 4294968).Read(kPlc).Advance(100).Idle()
      .Open(1000, 50, -1).Read(kPlc).Advance(5000).Idle();
  add("trace_off_and_on")
      .Trace(false).Open().Read(kPlc).Send(kPlc, "quiet").Finish(1).Trace(true)
      .Write(kPlc).Trace(false).Idle().Trace(true);
  add("tag_editor_without_open")
      .ValidHeader("rx").ValidHeader("XX").ValidAddress("RX", "007h")
      .ValidAddress("tX", "2147483648").Compare(kPlc, "RX:12H", kPlcPort, "TX:1")
      .HeaderAddress(kPlc, "rx:007h", kPlc, "RX:12H")
      .HeaderAddress(kPlc, "12", kUpper, "XX:5", 3)
      .Type("TX", "1").Idle().Open().Read(kPlc).Close();

  // --- Reception ---
  add("numbers_rise_across_both_callbacks")
      .Open(1000, 50).Read(kPlc).Read(kOther).Send(kPlc, "block 1")
      .Bytes(kPlc, {{1, 'b'}, {1, 'y'}, {60, 'e'}}).Send(kPlc, "block 3")
      .Send(kOther, "other 1").Read(kPlc).Finish(1).Finish(1).Finish(1);
  // ABC and DEF are each followed by a pause of 198 ms, well over the frame gap of 50. Nothing
  // follows G, so the third finish meets a message that no later byte has closed.
  add("frame_gap_closes_messages")
      .Open(1000, 50).Read(kPlc)
      .Bytes(kPlc, {{50, 'A'}, {1, 'B'}, {1, 'C'}, {198, 'D'}, {1, 'E'}, {1, 'F'},
                    {198, 'G'}})
      .Finish(1).Finish(1).Finish(1);
  // With a frame gap of 30 ms, 0xF8 puts b exactly 30 ms after a, and 0xF9 puts c 31 ms after b.
  // The second Open sets the gap to 0 and tries pauses of 0 and 1 ms.
  add("frame_gap_boundary")
      .Open(1000, 30).Read(kPlc).Bytes(kPlc, {{0, 'a'}, {0xF8, 'b'}, {0xF9, 'c'}})
      .Open(1000, 0).Bytes(kPlc, {{0, 'd'}, {1, 'e'}}).Finish(1).Finish(1).Finish(1);
  add("block_overtakes_pending_bytes")
      .Open(1000, 50).Read(kPlc).Spell(kPlc, "pend", 1).Send(kPlc, "block")
      .Bytes(kPlc, {{100, '!'}}).Finish(1).Finish(1).Finish(1);
  {
    // 255 + 255 + 2 = 512 bytes arrive with no time between them, then one more after 200 ms,
    // which is longer than the frame gap of 50.
    Program& full = add("full_byte_buffer");
    full.Open(1000, 50).Read(kPlc);
    full.Spell(kPlc, std::string(255, 'p'), 0).Spell(kPlc, std::string(255, 'q'), 0);
    full.Spell(kPlc, "rs", 0).Bytes(kPlc, {{200, 'L'}}).Finish(1).Finish(1).Finish(1);
  }
  add("data_nobody_holds")
      .Open().Read(kPlc).SendOn(Stranger(1), "stray").SendOn(kNullHandle, "null")
      .Malformed(OfStation(kPlc), 0, 9).Malformed(OfStation(kPlc), 1, 0)
      .Malformed(Stranger(2), 1, 200).SendOn(OfStation(kOther), "no connection yet")
      .Bytes(kOther, {{1, 'x'}}).Finish(1);
  add("pending_bytes_survive_a_close")
      .Open(1000, 50).Read(kPlc).Spell(kPlc, "half", 1).Close().Open(1000, 50)
      .Read(kPlc).Bytes(kPlc, {{200, '+'}}).Finish(1).Finish(1);

  // --- Connections and the watchdog ---
  add("early_block_is_kept").Open().HoldBack("early").Read(kPlc).Finish(1);
  add("early_block_for_no_station_is_dropped")
      .Open().HoldBackOn(Stranger(3), "stray").Read(kPlc).Finish(1);
  add("early_block_for_a_held_connection")
      .Open().Read(kPlc).HoldBackOn(OfStation(kPlc), "to plc1").Read(kOther).Read(kPlc)
      .Finish(1).HoldBack("first on plc1:4660").Read(kPlcPort).Finish(1).Read(kPlc)
      .Finish(1);
  add("watchdog_in_connect")
      .Open(1000, 50, 5).Read(kPlc).Past(kClockWatchdog, 1).Read(kPlc).Read(kPlc)
      .Past(kClockWatchdog, 0).Idle().Advance(1).Idle().Read(kPlc);
  add("idle_sweep_leaves_others_alone")
      .Open(1000, 50, 2).Read(kPlc).Read(kOther).Connects(kUpper, kRefusesNew)
      .Read(kUpper).Advance(2900).Send(kOther, "busy").Finish(1).Read(kOther).Finish(1)
      .Advance(100).Idle()
      .Read(kPlc).Read(kOther);
  add("close_disconnects_every_station")
      .Open().Read(kPlc).Read(kPlcPort).Read(kOther).Close().Close().Read(kPlc);
  {
    // Blocks for plc1 come 1999 + 2000 = 3999 ms apart, inside the 5 s watchdog, while the second
    // name on the same endpoint only reads. The last step leaves 7000 ms without a block.
    Program& two = add("second_name_does_not_drop_a_talking_connection");
    two.Open(1000, 50, 5).Read(kPlc).Read(kPlcPort);
    for (int i = 0; i < 6; ++i) {
      two.Advance(2000).Send(kPlc, "tick").Read(kPlc).Finish(1).Advance(1999).Idle()
          .Read(kPlcPort);
    }
    two.Advance(5001).Idle().Read(kPlcPort).Finish(1);
  }
  {
    // Three blocks wait through three hours of idle calls, far beyond the 2 s watchdog, and are
    // then fetched one by one. Only after that does the clock step onto the limit and 1 ms past
    // it.
    Program& backlog = add("backlog_keeps_the_connection");
    backlog.Open(1000, 50, 2).Read(kPlc).Advance(500).Send(kPlc, "one").Send(kPlc, "two")
        .Send(kPlc, "three");
    for (int hour = 0; hour < 3; ++hour) backlog.Advance(3600000).Idle().Read(kPlc);
    for (int i = 0; i < 3; ++i) backlog.Advance(3000).Idle().Finish(1);
    backlog.Past(kClockWatchdog, 0).Idle().Advance(1).Idle().Read(kPlc);
  }
  add("backlog_of_any_holder_keeps_a_shared_connection")
      .Open(1000, 50, 2).Read(kPlc).Read(kPlcPort).Ends(kPlc).Read(kPlc)
      .SendOn(Given(0), "waiting").Advance(100000).Idle().Read(kPlcPort).Finish(1)
      .Advance(2001).Idle();
  add("station_ends_and_comes_back")
      .Open(1000, 50, 3).Read(kPlc).Send(kPlc, "before").Ends(kPlc)
      .SendOn(Given(0), "late on the old connection").Read(kPlc).Send(kPlc, "after")
      .Finish(1).Finish(1).Finish(1).Ends(kPlc).Advance(3001).Read(kPlc).Read(kPlc);
  add("connect_fails_while_connected")
      .Open(1000, 50, 3).Read(kPlc).Connects(kPlc, kFailsAll).Read(kPlc)
      .SendOn(Given(0), "nobody holds it").Connects(kPlc, kAnswers).Read(kPlc)
      .Send(kPlc, "held again").Finish(1);
  // The first 2000 ms span the wrap but stay under the 5 s watchdog; 5001 ms then pass it. The
  // second BeforeWrap does the same with a received block in place of a connect.
  add("watchdog_across_the_wrap")
      .Open(1000, 50, 5).BeforeWrap(1000).Read(kPlc).Advance(2000).Idle().Read(kPlc)
      .Advance(5001).Idle().Read(kPlc).BeforeWrap(10).Send(kPlc, "x").Advance(20)
      .Finish(1).Advance(5001).Idle();
  // Trace lines longer than the trace routine's bound: a name and a header
  // that together pass 2999 characters (the input stays under 4 KiB).
  add("long_station_name")
      .Open()
      .Read(std::string(2100, 'n').c_str(), ("RX" + std::string(1000, 'x')).c_str())
      .Write(std::string(600, 'w').c_str());
  return seeds;
}

// Gives an empty string for a file that cannot be opened. Binary mode matters because a program
// may hold any byte, line ends included.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: sequence_seeds [--check] DIR\n");
    return 2;
  }
  // DIR is the last argument in both forms. It must exist already, since opening a file for
  // writing does not create directories.
  const std::string dir = argv[argc - 1];
  int differ = 0;
  for (const auto& seed : Seeds()) {
    const std::string path = dir + "/" + seed.first;
    // The check goes on after a difference, so one run names every seed that differs. Files in DIR
    // that belong to no seed are not looked at.
    if (check) {
      if (ReadFile(path) != seed.second.bytes()) {
        std::fprintf(stderr, "sequence_seeds: %s differs from its program\n",
                     path.c_str());
        ++differ;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << seed.second.bytes();
    // A failed open leaves the stream in its failed state through the insertion, so this test
    // covers it as well. Writing stops at the first such file.
    if (!out) {
      std::fprintf(stderr, "sequence_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return differ == 0 ? 0 : 1;
}
