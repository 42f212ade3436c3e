/*
 * Starts a station process for a test and reads back what the tools print and send. StartStation
 * finds the port in the station's own output, and a LoopbackClient can then connect to it.
 * JsonField is the base of the JSON helpers: Events filters lines through it and JsonTimeMs takes
 * its timestamp text from it.
 */
#include "tests/tools/tool_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace tcpmsg_tools {
namespace test {

RunningStation StartStation(const std::vector<std::string>& args,
                            const std::string* stdin_text) {
  RunningStation station;
  station.process = std::make_unique<ChildProcess>();
  std::vector<std::string> argv = {StationPath(), "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!station.process->Start(argv, stdin_text)) return station;
  const std::string marker = "listening on 127.0.0.1:";
  std::string line;
  if (!station.process->WaitForLine(
          [&](const std::string& l) {
            return l.find(marker) != std::string::npos;
          },
          kToolPatience, &line)) {
    return station;
  }
  station.port = static_cast<uint16_t>(
      std::atoi(line.substr(line.find(marker) + marker.size()).c_str()));
  return station;
}

std::string JsonField(const std::string& line, const std::string& key) {
  // JsonString escapes quotes inside values, so this marker cannot match within text it wrote.
  const std::string marker = "\"" + key + "\":";
  size_t at = line.find(marker);
  if (at == std::string::npos) return std::string();
  at += marker.size();
  std::string value;
  if (at < line.size() && line[at] == '"') {
    for (size_t i = at + 1; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') return value;
      if (c != '\\' || i + 1 >= line.size()) {
        value += c;
        continue;
      }
      const char e = line[++i];
      switch (e) {
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'u':
          value += static_cast<char>(
              std::strtol(line.substr(i + 1, 4).c_str(), nullptr, 16));
          i += 4;
          break;
        default: value += e;
      }
    }
    return value;
  }
  while (at < line.size() && line[at] != ',' && line[at] != '}') {
    value += line[at++];
  }
  return value;
}

std::vector<std::string> Events(const std::vector<std::string>& lines,
                                const std::string& event) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (JsonField(line, "event") == event) out.push_back(line);
  }
  return out;
}

int64_t JsonTimeMs(const std::string& line) {
  const std::string text = JsonField(line, "time");
  std::tm parts{};
  int millis = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year,
                  &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                  &parts.tm_sec, &millis) != 7) {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm reads the fields as UTC, where mktime would apply the local zone.
  return static_cast<int64_t>(timegm(&parts)) * 1000 + millis;
}

LoopbackClient::LoopbackClient(uint16_t port, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (receive_buffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer,
               sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) != 0) {
    // A failed connect leaves fd_ at -1, which is what connected() tests.
    Close();
  }
}

LoopbackClient::~LoopbackClient() { Close(); }

const std::string& LoopbackClient::ReadUntil(size_t n,
                                             std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (fd_ >= 0 && got_.size() < n) {
    // The deadline is fixed once, so each pass polls only for what remains; a poll that times out
    // or is interrupted comes back here. got_ keeps earlier bytes: with 10 already read, asking
    // for 15 waits for 5 more.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t k = read(fd_, buffer, sizeof buffer);
    if (k <= 0) break;
    got_.append(buffer, static_cast<size_t>(k));
  }
  return got_;
}

void LoopbackClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace test
}  // namespace tcpmsg_tools
