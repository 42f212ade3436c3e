#include "tests/tools/tool_runner.h"

#include <cstdlib>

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

}  // namespace test
}  // namespace tcpmsg_tools
