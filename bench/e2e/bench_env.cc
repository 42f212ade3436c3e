/*
 * Locates the programs and the driver a loopback benchmark needs, from the running executable's
 * directory or a list of candidate paths, and reads the machine's load from /proc.
 */
#include "bench/e2e/bench_env.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tools/host/driver_library.h"

namespace tcpmsg_bench {
namespace {

// The slash is dropped: "/opt/b/run" gives "/opt/b", and "/run" gives "", to which
// SiblingProgram's "/" still adds the root.
std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ExecutableDirectory() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  // readlink writes no terminator, so n bounds the text.
  return Directory(std::string(buffer, static_cast<size_t>(n)));
}

}  // namespace

std::string SiblingProgram(const char* name) {
  return ExecutableDirectory() + "/" + name;
}

std::string FindDriver(const std::string& given) {
  if (!given.empty()) return given;
  const std::vector<std::string> paths = tcpmsg_tools::DefaultDriverPaths();
  for (const std::string& path : paths) {
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  // Returned although unreadable; the list must not be empty.
  return paths.back();
}

std::string LoadAverage() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "?";
  double load = 0;
  const bool read = std::fscanf(file, "%lf", &load) == 1;
  std::fclose(file);
  if (!read) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", load);
  return text;
}

}  // namespace tcpmsg_bench
