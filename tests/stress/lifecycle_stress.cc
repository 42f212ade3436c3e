// The lifecycle stress: random sequences of what hosts do with the shipped
// driver (loaded by path, with our link library) and what stations do on
// loopback (sequence_runner.h for what is checked, stress_program.h for the
// steps). Each sequence runs in a child process of its own, so that a
// crash or a sanitizer report is a finding and not the end of the run.
//
// A failing sequence is shrunk: runs of its steps are left out, and each shorter
// sequence run again in a child, as long as it still fails. The seed, the
// shortest sequence found and how to run it again are printed.
//
// Environment:
//   SEED=n       the seed of the sequences (default 1)
//   COUNT=n      how many sequences (default 40, what CI runs)
//   SEQUENCE=i   only sequence i of those COUNT
//   REPLAY=file  run the steps in file (one per line, as printed) instead
//   VERBOSE=1    each step on standard error as it runs
// POSIX (Linux) only.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/stress/sequence_runner.h"
#include "tests/stress/stress_program.h"

namespace tcpmsg {
namespace test {
namespace {

const char kDriver[] = TCPMSG_DRIVER_PATH;
const char kLink[] = TCPMSG_LINK_PATH;

constexpr int kDefaultCount = 40;
// A child that takes longer than this hangs: a finding too.
constexpr auto kChildBound = std::chrono::seconds(240);
// The shrink's budget: runs and time.
constexpr int kShrinkRuns = 120;
constexpr int kShrinkAttempts = 2;
// The shortest sequence is run this many times more, output shown on the
// first failure.
constexpr int kConfirmRuns = 5;
constexpr auto kShrinkBound = std::chrono::seconds(300);
// The exit status of a child whose checks failed (the reason on its pipe).
constexpr int kCheckFailed = 3;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// The seed of sequence i (splitmix64 of both).
uint64_t SequenceSeed(uint64_t seed, uint64_t i) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + i + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// In the child: runs program, writes the reason of a failure to fd, exits.
[[noreturn]] void ChildMain(const Program& program, int fd, bool verbose) {
  char scratch[] = "/tmp/tcpmsg_stress_XXXXXX";
  int code = 0;
  if (mkdtemp(scratch) == nullptr) {
    const char why[] = "no scratch directory";
    (void)!write(fd, why, sizeof why - 1);
    code = kCheckFailed;
  } else {
    {
      SequenceRunner runner(kDriver, kLink, scratch);
      std::string out = runner.Run(program, verbose);
      if (!out.empty()) {
        code = kCheckFailed;
      } else {
        // Passed: the figures instead of a reason.
        const SequenceRunner::Figures f = runner.figures();
        out = std::to_string(f.messages) + " " + std::to_string(f.drains) + " " +
              std::to_string(f.settles);
      }
      (void)!write(fd, out.data(), out.size());
    }
    // Files of the trace and the metrics; a writer may still add to them.
    const std::string dir = scratch;
    for (const char* name : {"trace.log", "trace.log.1", "metrics.prom"}) {
      std::remove((dir + "/" + name).c_str());
    }
    rmdir(scratch);
  }
  close(fd);
  std::exit(code);
}

struct Outcome {
  bool failed = false;
  std::string what;  // why it failed; else the child's figures
};

// Runs program in a child; quiet: its standard error goes nowhere.
Outcome RunChild(const Program& program, bool quiet, bool verbose) {
  int fds[2];
  if (pipe(fds) != 0) return {true, "no pipe"};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return {true, "no fork"};
  if (pid == 0) {
    close(fds[0]);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
    }
    ChildMain(program, fds[1], verbose);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string reason;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + kChildBound;
  bool hung = false;
  for (;;) {
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) reason.append(buffer, n);
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= give_up && !hung) {
      hung = true;
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) reason.append(buffer, n);
  close(fds[0]);
  if (hung) return {true, "no end within " + std::to_string(kChildBound.count()) + " s"};
  if (WIFSIGNALED(status)) {
    return {true, std::string("killed by signal ") + std::to_string(WTERMSIG(status)) +
                      " (" + strsignal(WTERMSIG(status)) + ")"};
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) return {false, reason};
  if (code == kCheckFailed) return {true, reason};
  return {true, "exit status " + std::to_string(code) +
                    " (a sanitizer's report, on standard error)"};
}

// Leaves out ever shorter runs of steps while the program still fails.
Program Shrink(Program program, int* runs) {
  const auto give_up = std::chrono::steady_clock::now() + kShrinkBound;
  size_t chunk = program.size() / 2;
  while (chunk >= 1) {
    size_t start = 0;
    while (start < program.size()) {
      if (*runs >= kShrinkRuns || std::chrono::steady_clock::now() >= give_up) {
        return program;
      }
      Program shorter = program;
      const size_t end = std::min(program.size(), start + chunk);
      shorter.erase(shorter.begin() + static_cast<long>(start),
                    shorter.begin() + static_cast<long>(end));
      // A fault that shows only now and then (a race with a thread that
      // outlives its module) gets a second chance before steps are left out.
      bool fails = false;
      for (int attempt = 0; attempt < kShrinkAttempts && !fails && !shorter.empty();
           ++attempt) {
        ++*runs;
        fails = RunChild(shorter, true, false).failed;
      }
      if (fails) {
        program = shorter;
      } else {
        start += chunk;
      }
    }
    chunk /= 2;
  }
  return program;
}

int Report(const Program& program, const Outcome& first, const std::string& rerun) {
  std::fprintf(stderr, "FAILED: %s\n  %s\n  %zu steps; shrinking...\n",
               rerun.c_str(), first.what.c_str(), program.size());
  int runs = 0;
  const auto began = std::chrono::steady_clock::now();
  const Program shortest = Shrink(program, &runs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::fprintf(stderr,
               "shortest failing sequence found (%zu steps, %d runs, %.0f s):\n%s",
               shortest.size(), runs, seconds, Format(shortest).c_str());
  std::fprintf(stderr,
               "to run it again: save the steps above to a file, then "
               "REPLAY=<file> VERBOSE=1 lifecycle_stress\n"
               "it once more (up to %d times, until it fails), its output shown:\n",
               kConfirmRuns);
  int failed = 0, tries = 0;
  while (tries < kConfirmRuns && failed == 0) {
    ++tries;
    const Outcome again = RunChild(shortest, false, true);
    if (again.failed) {
      ++failed;
      std::fprintf(stderr, "  -> %s\n", again.what.c_str());
    }
  }
  std::fprintf(stderr, "  failed %d of %d runs\n", failed, tries);
  return 1;
}

int Main() {
  const bool verbose = EnvNumber("VERBOSE", 0) != 0;
  if (const char* replay = std::getenv("REPLAY")) {
    std::ifstream in(replay);
    std::stringstream text;
    text << in.rdbuf();
    Program program;
    std::string error;
    if (!in || !Parse(text.str(), &program, &error)) {
      std::fprintf(stderr, "REPLAY %s: cannot read %s\n", replay, error.c_str());
      return 2;
    }
    const Outcome outcome = RunChild(program, false, verbose);
    if (!outcome.failed) {
      std::fprintf(stderr, "passed (%zu steps)\n", program.size());
      return 0;
    }
    return Report(program, outcome, std::string("REPLAY=") + replay);
  }

  const uint64_t seed = EnvNumber("SEED", 1);
  const uint64_t count = EnvNumber("COUNT", kDefaultCount);
  const uint64_t only = EnvNumber("SEQUENCE", UINT64_MAX);
  const auto began = std::chrono::steady_clock::now();
  uint64_t ran = 0;
  unsigned long long messages = 0, drains = 0, settles = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (only != UINT64_MAX && i != only) continue;
    const Program program = Generate(SequenceSeed(seed, i));
    const Outcome outcome = RunChild(program, false, verbose);
    ++ran;
    if (outcome.failed) {
      return Report(program, outcome,
                    "SEED=" + std::to_string(seed) + " SEQUENCE=" + std::to_string(i));
    }
    unsigned long long m = 0, d = 0, s = 0;
    if (std::sscanf(outcome.what.c_str(), "%llu %llu %llu", &m, &d, &s) == 3) {
      messages += m;
      drains += d;
      settles += s;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf(
      "%llu sequences passed (SEED=%llu COUNT=%llu) in %.1f s: %llu messages "
      "read, %llu drains complete, %llu last unloads left no thread\n",
      static_cast<unsigned long long>(ran), static_cast<unsigned long long>(seed),
      static_cast<unsigned long long>(count), seconds, messages, drains, settles);
  return 0;
}

}  // namespace
}  // namespace test
}  // namespace tcpmsg

int main() { return tcpmsg::test::Main(); }
