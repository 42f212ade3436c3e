/*
 * Turns stress sequences into text and back, and draws random ones from a seed. Format and Parse
 * work from the same name tables and the same two predicates, which fix the words of a line, so
 * what one writes the other reads. Fields that a kind does not put into its line are lost on the
 * way through text. Generate builds its steps directly, tracking whether the driver is loaded and
 * open to choose which steps are likely next.
 */
#include "tests/stress/stress_program.h"

#include <random>
#include <sstream>

namespace tcpmsg {
namespace test {
namespace {

// Indexed by the value of Trace, so the order must follow the enum. Parse and Generate both use
// the literal 5 for the number of entries and must change along with it.
const char* const kTraceNames[] = {"off", "file", "small-file", "sink", "tap"};

struct KindName {
  Step::Kind kind;
  const char* name;
};
const KindName kKinds[] = {
    {Step::kLoad, "load"},         {Step::kUnload, "unload"},
    {Step::kValidate, "validate"}, {Step::kOpen, "open"},
    {Step::kClose, "close"},       {Step::kRead, "read"},
    {Step::kWrite, "write"},       {Step::kIdle, "idle"},
    {Step::kUnsolicited, "unsolicited"},
    {Step::kSend, "send"},         {Step::kPause, "pause"},
    {Step::kReset, "reset"},       {Step::kEnd, "end"},
    {Step::kVanish, "vanish"},     {Step::kReturn, "return"},
    {Step::kDrain, "drain"},       {Step::kSink, "sink"},
    {Step::kTap, "tap"},
};

// A kind without a row in kKinds comes out as "?", which Parse then rejects as an unknown name.
const char* NameOf(Step::Kind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

// Decides for both Format and Parse whether a station number follows the name. A read is not among
// these kinds, so its station is not written and reads back as 0.
bool HasStation(Step::Kind kind) {
  return kind == Step::kWrite || kind == Step::kSend || kind == Step::kPause ||
         kind == Step::kReset || kind == Step::kEnd || kind == Step::kVanish ||
         kind == Step::kReturn;
}

bool HasCount(Step::Kind kind) {
  return kind == Step::kValidate || kind == Step::kOpen || kind == Step::kRead ||
         kind == Step::kSend;
}

}  // namespace

// The order is name, station, count, flag word: a paced send of 5 from station 1 gives "send 1 5
// paced".
std::string Format(const Step& step) {
  std::string out = NameOf(step.kind);
  // A load has its own layout, with the trace name first and "metrics" only when flag is set, as
  // in "load small-file metrics".
  if (step.kind == Step::kLoad) {
    out += std::string(" ") + kTraceNames[static_cast<int>(step.trace)];
    if (step.flag) out += " metrics";
    return out;
  }
  if (HasStation(step.kind)) out += " " + std::to_string(step.station);
  if (HasCount(step.kind)) out += " " + std::to_string(step.count);
  if (step.kind == Step::kWrite) out += step.flag ? " TX" : " RX";
  if (step.kind == Step::kSend) out += step.flag ? " paced" : " burst";
  if (step.kind == Step::kSink || step.kind == Step::kTap) {
    out += step.flag ? " on" : " off";
  }
  return out;
}

std::string Format(const Program& program) {
  std::string out;
  for (const Step& step : program) out += Format(step) + "\n";
  return out;
}

// Appends to program without clearing it, so after a failure the steps of the earlier lines are
// still there. error is written only on failure.
bool Parse(const std::string& text, Program* program, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string name;
    // Blank lines and lines whose first word starts with '#' are passed over, but they have been
    // counted, so the number in an error matches the text as given.
    if (!(words >> name) || name[0] == '#') continue;
    Step step{Step::kIdle};
    bool known = false;
    for (const KindName& k : kKinds) {
      if (name == k.name) {
        step.kind = k.kind;
        known = true;
      }
    }
    bool ok = known;
    if (ok && step.kind == Step::kLoad) {
      std::string trace, metrics;
      ok = false;
      if (words >> trace) {
        for (int t = 0; t < 5; ++t) {
          if (trace == kTraceNames[t]) {
            step.trace = static_cast<Trace>(t);
            ok = true;
          }
        }
      }
      // The trace name is required, the word after it is not: without "metrics" the flag is simply
      // false.
      step.flag = static_cast<bool>(words >> metrics) && metrics == "metrics";
    } else if (ok) {
      if (HasStation(step.kind)) {
        // With three stations, "send 2 5" is read and "send 3 5" fails. The check keeps a station
        // from the text usable as an index.
        ok = static_cast<bool>(words >> step.station) && step.station >= 0 &&
             step.station < kStressStations;
      }
      if (ok && HasCount(step.kind)) ok = static_cast<bool>(words >> step.count);
      std::string word;
      // The flag word may be missing, and then flag is false: "write 0" reads the same as "write 0
      // RX".
      if (ok && (words >> word)) {
        step.flag = word == "TX" || word == "paced" || word == "on";
      }
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + line;
      return false;
    }
    program->push_back(step);
  }
  return true;
}

// The same seed gives the same program wherever it runs: the standard fixes the output of
// mt19937_64, and the plain modulo avoids library distributions, whose results may differ. Adding,
// removing or reordering a draw changes what existing seeds produce.
Program Generate(uint64_t seed) {
  std::mt19937_64 random(seed);
  auto below = [&](int n) {
    return static_cast<int>(random() % static_cast<uint64_t>(n));
  };
  auto chance = [&](int percent) { return below(100) < percent; };

  Program program;
  // below(61) gives 0 to 60, hence 20 to 80 steps before the closing ones.
  const int length = 20 + below(61);
  bool loaded = false;
  bool open = false;
  while (static_cast<int>(program.size()) < length) {
    Step step{Step::kIdle};
    // Drawn on every round, even when the step chosen has no station.
    const int station = below(kStressStations);
    if (!loaded) {
      if (chance(75)) {
        step.kind = Step::kLoad;
        step.trace = static_cast<Trace>(below(5));
        step.flag = chance(30);
        loaded = true;
      } else {
        // Stations go on while no host has the driver.
        const Step::Kind kinds[] = {Step::kSend, Step::kReset, Step::kEnd,
                                    Step::kVanish, Step::kReturn};
        step.kind = kinds[below(5)];
        step.station = station;
        // Count and flag are filled in for all five kinds, though only a send carries them into
        // its text.
        step.count = 1 + below(20);
        step.flag = chance(70);
      }
      program.push_back(step);
      continue;
    }
    // Each bound below is cumulative, so a step's share is the distance from the previous one: in
    // the closed state, validate takes 30 to 54, which is 25 percent.
    const int roll = below(100);
    if (!open) {
      if (roll < 30) {
        step.kind = Step::kOpen;
        step.count = chance(20) ? 1 : 0;
        open = true;
      } else if (roll < 55) {
        step.kind = Step::kValidate;
        step.count = below(1000);
      } else if (roll < 70) {
        step.kind = Step::kUnload;
        loaded = false;
      } else if (roll < 78) {
        step.kind = Step::kUnsolicited;
      } else if (roll < 84) {
        step.kind = chance(50) ? Step::kSink : Step::kTap;
        step.flag = chance(60);
      } else if (roll < 92) {
        step.kind = Step::kRead;  // what survived a close
        step.count = 1 + below(10);
      } else {
        step.kind = Step::kDrain;
      }
      program.push_back(step);
      continue;
    }
    if (roll < 22) {
      step.kind = Step::kSend;
      step.station = station;
      step.count = 1 + below(40);
      step.flag = chance(70);
    } else if (roll < 45) {
      step.kind = Step::kRead;
      step.count = 1 + below(30);
    } else if (roll < 50) {
      step.kind = Step::kWrite;
      step.station = station;
      step.flag = chance(80);
    } else if (roll < 54) {
      step.kind = Step::kIdle;
    } else if (roll < 57) {
      step.kind = Step::kPause;
      step.station = station;
    } else if (roll < 61) {
      step.kind = Step::kReset;
      step.station = station;
    } else if (roll < 65) {
      step.kind = Step::kEnd;
      step.station = station;
    } else if (roll < 67) {
      step.kind = Step::kVanish;
      step.station = station;
    } else if (roll < 70) {
      step.kind = Step::kReturn;
      step.station = station;
    } else if (roll < 77) {
      step.kind = Step::kDrain;
    } else if (roll < 84) {
      step.kind = Step::kClose;
      open = false;
    } else if (roll < 87) {
      step.kind = Step::kUnload;  // without a close
      // open stays true here, so after the next load the steps are again drawn from the open
      // state's shares.
      loaded = false;
    } else if (roll < 90) {
      step.kind = Step::kValidate;
      step.count = below(1000);
    } else if (roll < 92) {
      step.kind = Step::kUnsolicited;
    } else if (roll < 95) {
      step.kind = chance(50) ? Step::kSink : Step::kTap;
      step.flag = chance(60);
    } else if (roll < 97) {
      step.kind = Step::kOpen;  // once more, without a close
      step.count = 0;
    } else {
      // loaded is a flag and not a count, so a single later unload sends the generator back to the
      // unloaded steps even after two loads.
      step.kind = Step::kLoad;  // a second reference, as a second host
      step.trace = Trace::kOff;
    }
    program.push_back(step);
  }
  // Most hosts end the way they should: what is due read, closed, gone.
  if (loaded && chance(60)) {
    // These three come on top of length, so a program can reach 83 steps.
    program.push_back(Step{Step::kDrain});
    program.push_back(Step{Step::kClose});
    program.push_back(Step{Step::kUnload});
  }
  return program;
}

}  // namespace test
}  // namespace tcpmsg
