/*
 * Loads a stations file and turns it into names with their line numbers. ReadStationsFile collects
 * the text in chunks up to a size limit, then ParseStationsText splits it; on failure the caller's
 * entries stay untouched.
 */
#include "tools/host/stations_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tcpmsg_tools {
namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::vector<StationsFileEntry> ParseStationsText(const std::string& text) {
  std::vector<StationsFileEntry> entries;
  size_t begin = 0;
  int line = 0;
  while (begin < text.size()) {
    ++line;
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    size_t first = begin;
    size_t last = end;
    while (first < last && Blank(text[first])) ++first;
    while (last > first && Blank(text[last - 1])) --last;
    if (first < last && text[first] != '#') {
      entries.push_back({text.substr(first, last - first), line});
    }
    // Without a final LF, begin passes the text's size and the loop ends; a final LF adds no extra
    // entry.
    begin = end + 1;
  }
  return entries;
}

bool ReadStationsFile(const std::string& path,
                      std::vector<StationsFileEntry>* entries,
                      std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    *error = "cannot read the stations file " + path + ": " +
             std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  // The last, short read fails but still delivers bytes, which gcount catches: 70000 bytes come as
  // 65536 and 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxStationsFileBytes) {
      *error = "the stations file " + path + " is bigger than " +
               std::to_string(kMaxStationsFileBytes >> 20) + " MiB";
      return false;
    }
  }
  // A normal end of file sets eof and fail, but not bad.
  if (in.bad()) {
    *error = "cannot read the stations file " + path;
    return false;
  }
  *entries = ParseStationsText(text);
  return true;
}

}  // namespace tcpmsg_tools
