/*
 * Scans the process's status text afresh for each figure and keeps a running maximum of the
 * current and peak resident sizes, which can only grow.
 */
#include "bench/e2e/proc_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tcpmsg_bench {
namespace {

// The value of a "<field>:   <n> kB" line.
uint64_t StatusKiB(const char* field) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  const size_t field_length = std::strlen(field);
  char line[256];
  unsigned long long value = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // Requiring the colon right after the name keeps a longer field name with the same beginning
    // from matching.
    if (std::strncmp(line, field, field_length) == 0 &&
        line[field_length] == ':') {
      std::sscanf(line + field_length + 1, "%llu", &value);
      break;
    }
  }
  std::fclose(file);
  return value;
}

}  // namespace

uint64_t ResidentKiB() { return StatusKiB("VmRSS"); }

uint64_t PeakResidentKiB() { return StatusKiB("VmHWM"); }

bool ResetPeakResident() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  const bool written = std::fputs("5", file) >= 0;
  // The text is buffered, so the kernel may refuse it only when fclose flushes it; both results
  // count, and the file is closed either way.
  return std::fclose(file) == 0 && written;
}

void PeakWatch::Sample() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + std::chrono::milliseconds(50);
  largest_kib_ = std::max(largest_kib_, ResidentKiB());
}

uint64_t PeakWatch::PeakKiB() {
  largest_kib_ = std::max(largest_kib_, PeakResidentKiB());
  return largest_kib_;
}

}  // namespace tcpmsg_bench
