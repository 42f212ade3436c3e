#include "tools/station/station_options.h"

#include "tools/common/number_arg.h"

namespace tcpmsg_tools {

bool ParseStationOptions(const std::vector<std::string>& args,
                         StationOptions* out, std::string* error) {
  StationOptions options;
  bool has_file = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      *error = "unexpected argument '" + arg + "'";
      return false;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inline_value = true;
    }
    auto take_value = [&]() {
      if (inline_value) return true;
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto integer = [&](long long min, long long max, long long* slot) {
      if (!take_value()) return false;
      if (!ParseInteger(value, min, max, slot)) {
        *error = name + " takes a whole number " + std::to_string(min) +
                 ".." + std::to_string(max) + ", not '" + value + "'";
        return false;
      }
      return true;
    };
    auto flag = [&](bool* slot) {
      if (inline_value) {
        *error = name + " takes no value";
        return false;
      }
      *slot = true;
      return true;
    };

    long long number = 0;
    bool ok = true;
    if (name == "--help" || name == "-h") {
      ok = flag(&options.help);
      if (ok) break;
    } else if (name == "--version") {
      ok = flag(&options.version);
      if (ok) break;
    } else if (name == "--listen") {
      ok = take_value();
      if (ok && value.empty()) {
        *error = "--listen needs an address";
        ok = false;
      }
      options.listen = value;
    } else if (name == "--port") {
      ok = integer(0, 65535, &number);
      options.port = static_cast<uint16_t>(number);
    } else if (name == "--file") {
      ok = take_value();
      if (ok && value.empty()) {
        *error = "--file needs a file name";
        ok = false;
      }
      options.file = value;
      has_file = true;
    } else if (name == "--text") {
      ok = take_value();
      if (ok && value.empty()) {
        *error = "--text needs a text";
        ok = false;
      }
      options.text = value;
      options.has_text = true;
    } else if (name == "--every") {
      ok = integer(0, 3600000, &number);
      options.every_ms = static_cast<int>(number);
    } else if (name == "--count") {
      ok = integer(1, 1000000000000LL, &number);
      options.count = static_cast<uint64_t>(number);
    } else {
      *error = "unknown option " + name;
      ok = false;
    }
    if (!ok) return false;
  }
  if (!options.help && !options.version) {
    if (has_file && options.has_text) {
      *error = "--file and --text exclude each other";
      return false;
    }
    if (options.count != 0 && !options.has_text) {
      *error = "--count goes with --text";
      return false;
    }
  }
  *out = options;
  return true;
}

std::string StationUsage() {
  return
      "usage: tcpmsg-station [options]\n"
      "\n"
      "A station simulator: listens for TCP clients and sends each of them\n"
      "every message as one send (Nagle off). Messages are taken from the\n"
      "source only while at least one client is connected; a client that\n"
      "connects later gets the messages from then on. After the source ends\n"
      "the clients stay connected until Ctrl-C.\n"
      "\n"
      "options:\n"
      "  --listen ADDR   address to listen on (default 127.0.0.1)\n"
      "  --port N        port (default 4660; 0 picks a free one)\n"
      "  --file F        one message per line of F (empty lines skipped)\n"
      "  --text FORMAT   generated messages: FORMAT with every {n} replaced\n"
      "                  by a counter from 1 ('--text \"LEVEL {n}\"')\n"
      "  --every MS      pause after each message (default 1000 with --text,\n"
      "                  10 with lines)\n"
      "  --count N       with --text: stop after N messages (default: none)\n"
      "  --help          this text\n"
      "  --version       the tool's version\n"
      "\n"
      "With neither --file nor --text, each line of standard input is a\n"
      "message. Prints \"listening on ADDR:PORT\" first, then a line for\n"
      "every client that connects or disconnects.\n"
      "\n"
      "exit status: 0 done, 1 failure, 2 bad usage\n";
}

}  // namespace tcpmsg_tools
