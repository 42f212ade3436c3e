// The line splitter alone, on a clock of the test's own: line ends at every
// place of a read, empty lines, the longest line, the held buffer and when
// its first byte came; and the framing rules of VEXLINK_FRAMING.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/framing.h"
#include "link/line_splitter.h"

namespace tcpmsg {
namespace test {
namespace {

using link::LineSplitter;
using std::chrono::milliseconds;

// Feeds bytes to a LineSplitter and rule texts to FramingRules, without sockets or timers, and
// compares what comes out. Feeder runs each read through the splitter until no more lines come,
// and its flush takes out a line still waiting for its end. Time is just a value passed along with
// a read, so the timing case adds milliseconds to one fixed start instead of sleeping. The framing
// cases parse a text, then check its normal form and the framing chosen for sample endpoints.
const LineSplitter::TimePoint kStart{std::chrono::hours(1)};

// Feeds reads to a splitter and collects the lines, as a connection does.
class Feeder {
 public:
  void Read(const std::string& bytes,
            LineSplitter::TimePoint now = kStart) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = data + bytes.size();
    // Next gives one line per call and moves data past what it used. Once it returns false the
    // whole read must be used up: bytes without an end are held inside the splitter, not left to
    // the caller.
    LineSplitter::Line line;
    while (splitter_.Next(&data, end, now, &line)) Take(line);
    EXPECT_EQ(end, data);
  }
  // The connection's end, or the flush timer.
  void Flush() {
    LineSplitter::Line line;
    if (splitter_.TakeHeld(&line)) Take(line);
  }

  const std::vector<std::string>& lines() const { return lines_; }
  LineSplitter& splitter() { return splitter_; }

 private:
  void Take(const LineSplitter::Line& line) {
    // Copied at once, since the line's bytes need not outlast the next call to the splitter. The
    // explicit length keeps zero bytes inside a line.
    lines_.emplace_back(reinterpret_cast<const char*>(line.data), line.length);
  }

  LineSplitter splitter_;
  std::vector<std::string> lines_;
};

// Each call has a splitter of its own and flushes at the end, so an unended last line comes out
// like the others: "one" then "\ntwo" gives "one" and, from the flush, "two".
std::vector<std::string> Lines(const std::vector<std::string>& reads) {
  Feeder feeder;
  for (const std::string& read : reads) feeder.Read(read);
  feeder.Flush();
  return feeder.lines();
}

using Strings = std::vector<std::string>;

TEST(LineSplitterTest, LineEndsAndEmptyLines) {
  struct Case {
    const char* name;
    Strings reads;
    Strings lines;  // ended lines, then the held one given at the end
  };
  const std::string zero("a\0b", 3);
  // An LF right after a CR belongs to the same end, even in the next read. In "one\r\r\ntwo" the
  // first CR ends "one", the second ends an empty line, which is dropped, and the LF goes with it;
  // "two" is left for the flush.
  const Case cases[] = {
      {"lone LF", {"one\ntwo\n"}, {"one", "two"}},
      {"lone CR", {"one\rtwo\r"}, {"one", "two"}},
      {"CR LF", {"one\r\ntwo\r\n"}, {"one", "two"}},
      {"CR LF split over two reads", {"one\r", "\ntwo\r", "\n"}, {"one", "two"}},
      {"CR then LF in the next read's middle", {"one\r", "\n\ntwo\n"},
       {"one", "two"}},
      {"LF CR is two ends", {"one\n\rtwo\n"}, {"one", "two"}},
      {"CR CR LF", {"one\r\r\ntwo"}, {"one", "two"}},
      {"empty lines skipped", {"\n\r\n\r\r\n\n", "x\n\n"}, {"x"}},
      {"only empty lines", {"\r\n\r\n", "\n"}, {}},
      {"a line over three reads", {"o", "n", "e\n"}, {"one"}},
      {"end at a read's start", {"one", "\ntwo"}, {"one", "two"}},
      {"nothing ended: held, given at the end", {"prompt> "}, {"prompt> "}},
      {"zero byte inside a line", {zero + "\n"}, {zero}},
      {"zero byte across reads", {std::string("a\0", 2), "b\n"}, {zero}},
      {"spaces are bytes", {" \n \r\n"}, {" ", " "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, Lines(c.reads));
  }
}

// Every way of cutting one stream into two or three reads gives the same
// lines.
TEST(LineSplitterTest, LineEndsAtEveryPlaceOfARead) {
  const std::string stream = "ab\r\ncd\n\ne\rf\r\r\ng\n\rh";
  const Strings expected = {"ab", "cd", "e", "f", "g", "h"};
  // The stream has 18 bytes, which makes 190 pairs with i <= j. Some of them pass empty reads,
  // which must change nothing; i = 3 cuts the first CR LF in half.
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    for (std::size_t j = i; j <= stream.size(); ++j) {
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      ASSERT_EQ(expected, Lines({stream.substr(0, i), stream.substr(i, j - i),
                                 stream.substr(j)}));
    }
  }
  Strings bytes;
  for (const char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(expected, Lines(bytes));
}

TEST(LineSplitterTest, LinesAreAtMost64KiB) {
  const std::size_t max = LineSplitter::kMaxLine;
  const std::string full(max, 'x');
  struct Case {
    const char* name;
    Strings reads;
    std::vector<std::size_t> lengths;
  };
  // Length alone also cuts a line. In the fourth case 1000 bytes are held, the next read fills the
  // line up to max and "y" starts a new one, so the lengths are max and 1.
  const Case cases[] = {
      {"64 KiB and its end in one read", {full + "\n"}, {max}},
      {"64 KiB, its end in the next read", {full, "\n"}, {max}},
      {"64 KiB held over two reads, then its end",
       {full.substr(0, 1000), full.substr(1000), "\r\n"}, {max}},
      {"one byte more is a line of its own",
       {full.substr(0, 1000), full.substr(1000) + "y\n"}, {max, 1}},
      {"two lines' worth held", {full, full, "z"}, {max, max, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> lengths;
    for (const std::string& line : Lines(c.reads)) lengths.push_back(line.size());
    EXPECT_EQ(c.lengths, lengths);
  }
}

TEST(LineSplitterTest, BufferExistsOnlyWhileALineIsHeld) {
  Feeder feeder;
  feeder.Read("whole\nlines\n");
  EXPECT_FALSE(feeder.splitter().holding());
  EXPECT_EQ(0u, feeder.splitter().capacity());

  feeder.Read("part");
  EXPECT_TRUE(feeder.splitter().holding());
  EXPECT_EQ(4u, feeder.splitter().capacity());  // sized to what it holds

  // This line spans two reads and is joined in the buffer. The caller still uses that memory when
  // holding() turns false, so the capacity is checked only after one more call.
  feeder.Read("ial\n");
  EXPECT_FALSE(feeder.splitter().holding());
  feeder.Read("");  // the next call frees what was given out
  EXPECT_EQ(0u, feeder.splitter().capacity());
  EXPECT_EQ((Strings{"whole", "lines", "partial"}), feeder.lines());
}

// The flush is the owner's (a timer); the splitter tells when the held line
// began: at its first byte, not its last.
TEST(LineSplitterTest, HeldLineIsTimedFromItsFirstByte) {
  Feeder feeder;
  feeder.Read("a\npro", kStart);
  // These bytes join "pro" but must not move first_held(); otherwise a peer sending a byte now and
  // then could put off the flush for ever.
  feeder.Read("mpt", kStart + milliseconds(300));
  EXPECT_EQ(kStart, feeder.splitter().first_held());
  feeder.Flush();  // the timer, 500 ms after kStart
  EXPECT_EQ((Strings{"a", "prompt"}), feeder.lines());
  // Its end, when it comes, is an empty line.
  feeder.Read("\r", kStart + milliseconds(700));
  // The LF completes the CR of the read before, so the line held now starts with "next" and takes
  // this read's time, 800 ms, not the CR's 700 ms.
  feeder.Read("\nnext", kStart + milliseconds(800));
  EXPECT_EQ(kStart + milliseconds(800), feeder.splitter().first_held());
  feeder.Flush();
  EXPECT_EQ((Strings{"a", "prompt", "next"}), feeder.lines());
}

// --- Framing rules ----------------------------------------------------------

TEST(FramingRulesTest, RulesChooseByPortAndEndpoint) {
  using link::Framing;
  struct Probe {
    const char* host;
    int port;
    Framing framing;
  };
  struct Case {
    const char* text;
    const char* described;
    std::vector<Probe> probes;
  };
  const Framing B = Framing::kBlocks;
  const Framing L = Framing::kLines;
  // A framing without endpoints is the default and is described last; if the text has none, blocks
  // is added. Ranges include both ends, so 5010 gets lines and 5011 blocks, and hosts match in
  // either letter case. plc:4660 fits both rules of its case and gets the one written first, which
  // also names the host.
  const Case cases[] = {
      {"blocks", "blocks", {{"a", 1, B}}},
      {"lines", "lines", {{"a", 1, L}, {"b", 65535, L}}},
      {"lines:4660,5000-5010",
       "lines:4660,5000-5010;blocks",
       {{"a", 4660, L}, {"a", 4661, B}, {"a", 5000, L}, {"a", 5010, L},
        {"a", 5011, B}, {"a", 4999, B}}},
      {"lines:scale1:4001",
       "lines:scale1:4001;blocks",
       {{"scale1", 4001, L}, {"SCALE1", 4001, L}, {"scale2", 4001, B},
        {"scale1", 4002, B}}},
      {" lines ; blocks : scale1:4001 , 10.0.0.7:* ",
       "blocks:scale1:4001,10.0.0.7:*;lines",
       {{"scale1", 4001, B}, {"10.0.0.7", 9, B}, {"10.0.0.8", 9, L}}},
      {"blocks:plc:4660;lines:4660",
       "blocks:plc:4660;lines:4660;blocks",
       {{"plc", 4660, B}, {"other", 4660, L}}},
      {"lines:[fe80::1]:80", "lines:[fe80::1]:80;blocks",
       {{"fe80::1", 80, L}, {"fe80::1", 81, B}}},
      {"lines;", "lines", {{"a", 1, L}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    link::FramingRules rules;
    std::string why;
    ASSERT_TRUE(link::FramingRules::Parse(c.text, &rules, &why)) << why;
    EXPECT_EQ(c.described, rules.Describe());
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(std::string(probe.host) + ":" + std::to_string(probe.port));
      EXPECT_EQ(probe.framing, rules.For(probe.host, probe.port));
    }
  }
}

TEST(FramingRulesTest, MalformedRulesAreRejectedAsAWhole) {
  // One bad part spoils the whole text: in "lines:4660;words:1" the first rule is good, yet it
  // must not take effect. Unlike hosts, framing names must be in lower case.
  const char* const texts[] = {
      "",           "line",          "lines:",      "lines:0",
      "lines:65536", "lines:10-5",   "lines:a-b",   "lines:4660,",
      "lines;blocks", "lines:host:",  "lines::4660", "lines:[::1]",
      "lines:*",    "LINES",         "lines:4660;words:1",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    link::FramingRules rules;
    // Starts from a known rule set, so that the last check can tell whether the failed parse wrote
    // to it.
    ASSERT_TRUE(link::FramingRules::Parse("lines", &rules, nullptr));
    std::string why;
    EXPECT_FALSE(link::FramingRules::Parse(text, &rules, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ("lines", rules.Describe());  // untouched
  }
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
