// The metrics file: its text read back by a parser of the test's own (every
// family announced once, label values unescaped), the figures of a known
// exchange, the last file of a shutdown, the file replaced whole, and write
// failures.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/link_service.h"
#include "link/metrics_text.h"
#include "link/metrics_writer.h"
#include "link/module_pin.h"
#include "link/vexlink.h"
#include "tests/link/loopback_server.h"
#include "tests/link/manual_clock.h"
#include "tests/link/poll_until.h"
#include "tests/link/recorder.h"
#include "tests/link/scripted_resolver.h"
#include "tests/link/trace_lines.h"

#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tcpmsg {
namespace test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFastInterval{10};
const char kLoopback[] = "127.0.0.1";

// --- A reader of the text format -----------------------------------------

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  // Kept as text, so the tests can compare the exact spelling, such as "0.250".
  std::string value;
};

struct Parsed {
  bool ok = true;
  std::string error;
  std::vector<Sample> samples;
  std::map<std::string, std::string> types;

  // The value of name for the endpoint (host, port) and the extra label,
  // or "" when there is none.
  std::string Value(const std::string& name, const std::string& host,
                    int port, const std::string& label = "",
                    const std::string& label_value = "") const {
    for (const Sample& s : samples) {
      if (s.name != name) continue;
      // An empty host with port 0 asks for a family without endpoint labels. Otherwise both labels
      // must match, with the port compared as text; the first sample that fits is returned.
      if (!host.empty() || port != 0) {
        const auto h = s.labels.find("host");
        const auto p = s.labels.find("port");
        if (h == s.labels.end() || h->second != host) continue;
        if (p == s.labels.end() || p->second != std::to_string(port)) continue;
      }
      if (!label.empty()) {
        const auto l = s.labels.find(label);
        if (l == s.labels.end() || l->second != label_value) continue;
      }
      return s.value;
    }
    return "";
  }
};

// Reads the text as a collector does, and also checks what a collector
// would refuse: a sample before its family's TYPE, a family announced
// twice or split, a repeated series, a malformed line, no final newline.
Parsed Parse(const std::string& text) {
  // Goes line by line, with family as the one announced last. A sample must bear that name, and a
  // second TYPE line for a known name is refused, so together the two checks also catch a family
  // whose samples are split up. Parsing goes on after a fault, but ok stays false.
  Parsed parsed;
  const auto fail = [&](const std::string& why) {
    // The first fault is kept, as later ones may only follow from it.
    if (parsed.ok) parsed.error = why;
    parsed.ok = false;
  };
  if (text.empty() || text.back() != '\n') fail("no final newline");
  std::set<std::string> closed_families;
  std::string family;
  std::set<std::string> series;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name, type;
      words >> name >> type;
      if (parsed.types.count(name) != 0) fail("family twice: " + name);
      parsed.types[name] = type;
      if (!family.empty()) closed_families.insert(family);
      family = name;
      continue;
    }
    // A line such as vexlink_endpoint_state{host="plc1",port="4001"} 1 is read as the name up to
    // the brace, then pairs of key and quoted value, then a space and the value 1.
    Sample sample;
    size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    sample.name = line.substr(0, i);
    if (sample.name != family) fail("sample outside its family: " + line);
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        const size_t eq = line.find('=', i);
        if (eq == std::string::npos || eq + 1 >= line.size() ||
            line[eq + 1] != '"') {
          fail("bad label: " + line);
          break;
        }
        const std::string key = line.substr(i, eq - i);
        std::string value;
        size_t j = eq + 2;
        // Looks for the closing quote while undoing escapes. A backslash takes the next character
        // with it, so an escaped quote does not end the value: a\"b reads as a"b.
        for (; j < line.size() && line[j] != '"'; ++j) {
          if (line[j] == '\\' && j + 1 < line.size()) {
            const char c = line[++j];
            if (c == 'n') {
              value += '\n';
            } else if (c == '\\' || c == '"') {
              value += c;
            } else {
              fail("bad escape: " + line);
            }
          } else {
            value += line[j];
          }
        }
        if (j >= line.size()) {
          fail("label not closed: " + line);
          break;
        }
        sample.labels[key] = value;
        i = j + 1;
        if (i < line.size() && line[i] == ',') ++i;
      }
      ++i;  // '}'
    }
    if (i >= line.size() || line[i] != ' ') {
      fail("no value: " + line);
      continue;
    }
    sample.value = line.substr(i + 1);
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so anything but the terminator there
    // means a malformed number. An empty text is tested apart, because for it end points at the
    // terminator too.
    std::strtod(sample.value.c_str(), &end);
    if (sample.value.empty() || *end != '\0') fail("bad value: " + line);
    std::string key = sample.name;
    // The labels come from a std::map and so in sorted order; two samples that list the same
    // labels in a different order give the same key and count as a repeat.
    for (const auto& label : sample.labels) {
      key += "|" + label.first + "=" + label.second;
    }
    if (!series.insert(key).second) fail("series twice: " + line);
    parsed.samples.push_back(std::move(sample));
  }
  return parsed;
}

// A missing file gives the same empty text as an empty one. Parse refuses that text for its
// missing final newline, so pollers simply try again. Binary mode keeps the line ends as written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Unique among the processes that run these tests at once.
std::string UniqueName(const std::string& stem) {
  // The process id separates test programs running side by side, and the counter separates calls
  // within one of them.
  static std::atomic<int> next{0};
#if defined(_WIN32)
  const long pid = _getpid();
#else
  const long pid = static_cast<long>(getpid());
#endif
  return stem + "-" + std::to_string(pid) + "-" + std::to_string(next++);
}

bool FileExists(const std::string& path) {
  return static_cast<bool>(std::ifstream(path));
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
#if defined(_WIN32)
  if (dir == nullptr) dir = std::getenv("TEMP");
#endif
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// A path of its own for each test, removed with its temporary file.
class MetricsPath {
 public:
  MetricsPath() {
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = TempDir() + "/" +
            UniqueName(std::string("vexlink-metrics-") + test->name()) +
            ".prom";
    // Process ids come round again, so a file of an earlier run could bear the same name and be
    // taken for fresh output.
    std::remove(path_.c_str());
  }
  ~MetricsPath() {
    std::remove(path_.c_str());
    std::remove((path_ + ".tmp").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Starts from an all-zero record and marks both times as absent with -1, for which the text must
// hold no sample. A host too long for the field is cut by snprintf, which still ends it with a
// zero.
VexnetStats Record(const std::string& host, int port, int state) {
  VexnetStats record{};
  record.size = sizeof record;
  record.port = port;
  record.state = state;
  record.next_try_ms = -1;
  record.last_block_ms = -1;
  std::snprintf(record.host, sizeof record.host, "%s", host.c_str());
  return record;
}

// --- The text --------------------------------------------------------------

TEST(MetricsTextTest, LabelValuesAreEscapedAndCut) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::string x254(254, 'x');
  // The limit is 255 bytes, counted before escaping. 254 x and a two-byte character make 256, so
  // the character is dropped whole. 254 quotes and zz are cut to 254 quotes and one z, which come
  // out as 2 * 254 + 1 = 509 bytes. In the last case each of the three bad bytes gets its own
  // replacement.
  const Case cases[] = {
      {"plc1", "plc1"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string(300, 'x'), std::string(255, 'x')},
      // Cut before a character that would not fit whole.
      {x254 + "\xC3\xA9", x254},
      // Escapes count once, as the byte they stand for.
      {std::string(254, '"') + "zz", [] {
         std::string s;
         for (int i = 0; i < 254; ++i) s += "\\\"";
         return s + "z";
       }()},
      // Bytes that are not UTF-8 become U+FFFD.
      {"B\xE1scula", "B\xEF\xBF\xBDscula"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 20));
    std::string out;
    link::AppendLabelValue(c.value, &out);
    EXPECT_EQ(c.expected, out);
  }
}

TEST(MetricsTextTest, EveryFamilyOnceWithEveryEndpoint) {
  VexnetStats talking = Record("plc1", 4001, VEXNET_STATE_CONNECTED);
  talking.handle = 7;
  talking.state_ms = 12345;
  talking.last_block_ms = 250;
  talking.connects = 2;
  talking.blocks = 10;
  talking.bytes = 80;
  talking.held_texts = 3;
  talking.held_bytes = 24;
  talking.held_cost = 24;
  VexnetStats down = Record("scale \"2\"\\b\nc", 5000, VEXNET_STATE_RETRYING);
  down.next_try_ms = 1500;
  std::snprintf(down.reason, sizeof down.reason, "refused");
  // 255 bytes is the longest label value that stays uncut.
  VexnetStats cut = Record(std::string(255, 'h'), 1, VEXNET_STATE_ENDED);
  cut.next_try_ms = 0;

  // 1765984800123 milliseconds must come out as 1765984800.123: times are written in seconds with
  // three decimals, as are 250 ms (0.250) and 1500 ms (1.500) below.
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(1765984800123LL));
  const std::string text = link::MetricsText({talking, down, cut}, written);
  const Parsed parsed = Parse(text);
  ASSERT_TRUE(parsed.ok) << parsed.error << "\n" << text;

  EXPECT_EQ("1765984800.123",
            parsed.Value("vexlink_metrics_written_timestamp_seconds", "", 0));
  EXPECT_EQ("3", parsed.Value("vexlink_endpoints", "", 0));
  EXPECT_EQ("counter", parsed.types.at("vexlink_endpoint_blocks_total"));

  // The state family also has a sample for a state the endpoint is not in, with the value 0, so a
  // collector sees it drop instead of vanish.
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_state", "plc1", 4001, "state",
                              "connected"));
  EXPECT_EQ("0", parsed.Value("vexlink_endpoint_state", "plc1", 4001, "state",
                              "retrying"));
  EXPECT_EQ("7", parsed.Value("vexlink_endpoint_handle", "plc1", 4001));
  EXPECT_EQ("12.345",
            parsed.Value("vexlink_endpoint_state_seconds", "plc1", 4001));
  EXPECT_EQ("0.250", parsed.Value("vexlink_endpoint_last_block_age_seconds",
                                  "plc1", 4001));
  // Value returns "" when no sample fits, so the -1 set by Record must leave the line out and not
  // appear as a negative time.
  EXPECT_EQ("", parsed.Value("vexlink_endpoint_next_try_seconds", "plc1",
                             4001));  // none due
  EXPECT_EQ("2", parsed.Value("vexlink_endpoint_connects_total", "plc1", 4001));
  EXPECT_EQ("10", parsed.Value("vexlink_endpoint_blocks_total", "plc1", 4001));
  EXPECT_EQ("80", parsed.Value("vexlink_endpoint_received_bytes_total",
                               "plc1", 4001));
  EXPECT_EQ("3", parsed.Value("vexlink_endpoint_held_texts", "plc1", 4001));
  EXPECT_EQ("24", parsed.Value("vexlink_endpoint_held_bytes", "plc1", 4001));
  EXPECT_EQ("24",
            parsed.Value("vexlink_endpoint_held_cost_bytes", "plc1", 4001));

  // The host with a quote, a backslash and a line feed reads back whole.
  const std::string odd = "scale \"2\"\\b\nc";
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_state", odd, 5000, "state",
                              "retrying"));
  EXPECT_EQ("1.500",
            parsed.Value("vexlink_endpoint_next_try_seconds", odd, 5000));
  EXPECT_EQ("", parsed.Value("vexlink_endpoint_last_block_age_seconds", odd,
                             5000));  // none yet
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_info", odd, 5000, "reason",
                              "refused"));
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_info", odd, 5000, "framing",
                              "blocks"));
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_state", std::string(255, 'h'),
                              1, "state", "ended"));
}

TEST(MetricsTextTest, WithoutEndpointsOnlyTheTimestampAndTheCount) {
  const Parsed parsed =
      Parse(link::MetricsText({}, std::chrono::system_clock::now()));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Just two families: those of the endpoints are not announced when there is nothing to list
  // under them.
  EXPECT_EQ(2u, parsed.types.size());
  EXPECT_EQ("0", parsed.Value("vexlink_endpoints", "", 0));
  EXPECT_NE("", parsed.Value("vexlink_metrics_written_timestamp_seconds", "", 0));
}

// --- The writer ------------------------------------------------------------

TEST(MetricsWriterTest, FailedWritesAreTracedOnceAndTriedAgain) {
  TraceLines trace;
  const std::string dir = TempDir() + "/" + UniqueName("vexlink-missing");
  const std::string path = dir + "/vexlink.prom";
  std::atomic<int> files{0};
  link::MetricsWriterOptions options;
  options.path = path;
  options.interval = kFastInterval;
  options.collect = [&] {
    files.fetch_add(1);
    return std::vector<VexnetStats>{};
  };
  auto writer = link::MetricsWriter::Start(options);
  ASSERT_NE(nullptr, writer);
  // The directory does not exist yet, so the writes fail. By the fifth collection several tries
  // have failed, and still a single trace line is allowed.
  ASSERT_TRUE(PollUntil([&] { return files.load() >= 5; }));
  EXPECT_EQ(1, trace.Count("vexlink metrics: cannot write " + path + " ("));

#if defined(_WIN32)
  ASSERT_EQ(0, _mkdir(dir.c_str()));
#else
  // Creating the directory removes the cause; the same running writer must then succeed without a
  // restart.
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
#endif
  EXPECT_TRUE(PollUntil([&] { return FileExists(path); }));
  // Stopped before the file is read and the directory removed, so that no write is under way that
  // could leave a temporary file.
  writer->Stop(std::nullopt, std::chrono::steady_clock::now() + kPollDeadline);
  const Parsed parsed = Parse(ReadFile(path));
  EXPECT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ("0", parsed.Value("vexlink_endpoints", "", 0));
  EXPECT_FALSE(FileExists(path + ".tmp"));
  std::remove(path.c_str());
  std::remove(dir.c_str());
}

// --- Through a LinkService -------------------------------------------------

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorder::Get().Reset(); }

  void TearDown() override {
    // The service goes first, while the resolver and the clock given to it still exist.
    service_.reset();
    resolver_->ReleaseAll();
  }

  void StartService(const std::string& path) {
    link::LinkOptions options;
    options.resolver = resolver_;
    // The tests here never advance this clock, and the metrics files still keep coming, so their
    // interval does not depend on it.
    options.clock = &clock_;
    options.metrics_path = path;
    options.metrics_interval = kFastInterval;
    service_ = std::make_unique<link::LinkService>(options);
    ASSERT_TRUE(service_->Init());
    service_->SetTimeout(10000);
    service_->SetReceiver(&RecordBlock);
  }

  link::Handle ConnectSoon(const std::string& host, int port) {
    link::Handle handle = 0;
    // Repeats the call until it yields a handle. The poll's own result is ignored: on a timeout
    // handle is still 0, and callers check for that.
    PollUntil([&] {
      handle = service_->Connect(host.c_str(), port);
      return handle != 0;
    });
    return handle;
  }

  // Waits for a file for which check(parsed) holds; the last one read.
  template <typename Check>
  Parsed WaitForFile(const std::string& path, Check check) {
    Parsed parsed;
    // check runs only on text that parsed. A timeout is not reported: the last file read comes
    // back, so callers have to assert what they need.
    PollUntil([&] {
      parsed = Parse(ReadFile(path));
      return parsed.ok && check(parsed);
    });
    return parsed;
  }

  // The service is given a plain pointer to the clock. Declared before service_, the clock is
  // destroyed after it.
  ManualClock clock_;
  std::shared_ptr<ScriptedResolver> resolver_ =
      std::make_shared<ScriptedResolver>();
  TraceLines trace_;
  std::unique_ptr<link::LinkService> service_;
};

TEST_F(MetricsTest, FileFollowsTheExchangeAndEndsWithEveryEndpointEnded) {
  MetricsPath file;
  StartService(file.path());
  LoopbackServer server;
  // A host text that needs every escape, resolved to 127.0.0.1.
  const std::string odd = "plc \"7\"\\line\nB";
  resolver_->Answer(odd);
  const link::Handle handle = ConnectSoon(odd, server.port());
  ASSERT_NE(0u, handle);
  const link::Handle plain = ConnectSoon(kLoopback, server.port());
  ASSERT_NE(0u, plain);
  ASSERT_TRUE(server.WaitForClients(2));
  const std::uint16_t refused = LoopbackServer::UnusedPort();
  service_->Connect(kLoopback, refused);

  std::size_t sent = 0;
  for (const std::string text : {"ONE", "TWO 2", "THREE"}) {
    // The client accepted first is either of the two: send to both.
    ASSERT_TRUE(server.Send(0, text));
    ASSERT_TRUE(server.Send(1, text));
    sent += text.size();
    // Waiting for 3, 8 and then 13 bytes keeps the texts apart; sent back to back they could
    // arrive as fewer blocks, and the block counter must read 3 below.
    ASSERT_TRUE(Recorder::Get().WaitForBytes(reinterpret_cast<void*>(handle),
                                             sent));
  }
  const std::string port = std::to_string(server.port());
  // The file is replaced all the time, so both conditions have to hold in the same one: 13 bytes
  // received on the first endpoint and the refused one shown as retrying.
  Parsed parsed = WaitForFile(file.path(), [&](const Parsed& p) {
    return p.Value("vexlink_endpoint_received_bytes_total", odd,
                   server.port()) == std::to_string(sent) &&
           p.Value("vexlink_endpoint_state", kLoopback, refused, "state",
                   "retrying") == "1";
  });
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Two connected endpoints and the refused one; failing to connect does not keep an endpoint out
  // of the file.
  EXPECT_EQ("3", parsed.Value("vexlink_endpoints", "", 0));
  EXPECT_FALSE(
      parsed.Value("vexlink_metrics_written_timestamp_seconds", "", 0).empty());
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_state", odd, server.port(),
                              "state", "connected"));
  EXPECT_EQ(std::to_string(handle),
            parsed.Value("vexlink_endpoint_handle", odd, server.port()));
  EXPECT_EQ("1",
            parsed.Value("vexlink_endpoint_connects_total", odd, server.port()));
  EXPECT_EQ("3",
            parsed.Value("vexlink_endpoint_blocks_total", odd, server.port()));
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_info", kLoopback, refused,
                              "reason", "refused"));
  // No look for the temporary file here: the writer, still running, may be
  // between writing its next file and renaming it. Once the shutdown has
  // written the last one, none may be left (below).

  ASSERT_TRUE(service_->Shutdown());
  // Read without polling, because Shutdown must have written the last file before it returned.
  parsed = Parse(ReadFile(file.path()));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ("3", parsed.Value("vexlink_endpoints", "", 0));
  int ended = 0;
  for (const Sample& s : parsed.samples) {
    if (s.name == "vexlink_endpoint_state" && s.labels.at("state") == "ended") {
      EXPECT_EQ("1", s.value) << s.labels.at("host");
      ++ended;
    }
    // No connection is left, so handles read 0, and no next try may be listed. The block counter,
    // checked after the loop, keeps its value.
    if (s.name == "vexlink_endpoint_handle") {
      EXPECT_EQ("0", s.value);
    }
    EXPECT_NE("vexlink_endpoint_next_try_seconds", s.name);
  }
  // One sample per endpoint; without this count the loop would also pass on a file with no
  // endpoints.
  EXPECT_EQ(3, ended);
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_info", odd, server.port(),
                              "reason", "shut down"));
  EXPECT_EQ("3",
            parsed.Value("vexlink_endpoint_blocks_total", odd, server.port()));
  EXPECT_FALSE(FileExists(file.path() + ".tmp"));
}

// A reader that reads the file all the time finds it whole every time: the
// writer replaces it, never rewrites it in place.
TEST_F(MetricsTest, ReadersNeverSeeAPartFile) {
  MetricsPath file;
  StartService(file.path());
  LoopbackServer server;
  for (int i = 0; i < 20; ++i) {
    // Refused endpoints add lines to the file. UnusedPort may return the same port twice, so their
    // number is not checked.
    service_->Connect(kLoopback, LoopbackServer::UnusedPort());
  }
  ASSERT_TRUE(PollUntil([&] { return FileExists(file.path()); }));
  int reads = 0;
  int changes = 0;
  std::string previous;
  const auto deadline = std::chrono::steady_clock::now() + kPollDeadline;
  // Counts different contents, not reads, since many reads may meet the same file. The first text
  // already counts as a change from the empty string, so 20 changes mean at least 19 replacements.
  // If the deadline ends the loop early, the check after it fails.
  while (changes < 20 && std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFile(file.path());
    ++reads;
#if defined(_WIN32)
    // A read that meets the replace itself finds the file locked.
    if (text.empty()) continue;
#endif
    const Parsed parsed = Parse(text);
    ASSERT_TRUE(parsed.ok) << parsed.error << " after " << reads << " reads";
    ASSERT_NE("", parsed.Value("vexlink_metrics_written_timestamp_seconds",
                               "", 0));
    if (text != previous) ++changes;
    previous = text;
  }
  EXPECT_EQ(20, changes);
}

TEST_F(MetricsTest, OffWithoutAPath) {
  MetricsPath file;
  // Earlier tests' threads may still be on their way out.
  ASSERT_TRUE(PollUntil([] { return link::PinnedThreadsRunning() == 0; }));
  StartService("");
  LoopbackServer server;
  ASSERT_NE(0u, ConnectSoon(kLoopback, server.port()));
  // Without a path no pinned thread may run, even with a connection up. The wait above makes sure
  // that a thread of an earlier test is not counted here.
  EXPECT_EQ(0, link::PinnedThreadsRunning());
  ASSERT_TRUE(service_->Shutdown());
  EXPECT_FALSE(FileExists(file.path()));
}

// Through the exports, as a host runs the library: the variable names the
// file, and VEXNETShutdown leaves the last one behind.
TEST(MetricsExportTest, VariableNamesTheFileAndShutdownWritesTheLast) {
  MetricsPath file;
#if defined(_WIN32)
  ASSERT_EQ(0, _putenv_s("VEXLINK_METRICS", file.path().c_str()));
#else
  ASSERT_EQ(0, setenv("VEXLINK_METRICS", file.path().c_str(), 1));
#endif
  ASSERT_EQ(1, VEXNETInit());
  LoopbackServer server;
  void* handle = nullptr;
  PollUntil([&] {
    handle = VEXNETConnect(kLoopback, server.port());
    return handle != nullptr;
  });
  EXPECT_NE(nullptr, handle);
  // The file is read only after this returns, which by then must have written the final state; the
  // connected endpoint therefore shows up as ended, with its one connect still counted.
  ASSERT_EQ(1, VEXNETShutdown());
#if defined(_WIN32)
  _putenv_s("VEXLINK_METRICS", "");
#else
  // Removed so that a later Init in this process does not write to this path again.
  unsetenv("VEXLINK_METRICS");
#endif
  const Parsed parsed = Parse(ReadFile(file.path()));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_state", kLoopback,
                              server.port(), "state", "ended"));
  EXPECT_EQ("1", parsed.Value("vexlink_endpoint_connects_total", kLoopback,
                              server.port()));
  EXPECT_FALSE(FileExists(file.path() + ".tmp"));
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg
