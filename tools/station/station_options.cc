#include "tools/station/station_options.h"

#include "tools/common/option_reader.h"
#include "tools/station/message_source.h"
#include "tools/station/station_server.h"

namespace tcpmsg_tools {

bool ParseStationOptions(const std::vector<std::string>& args,
                         StationOptions* out, std::string* error) {
  StationOptions options;
  bool has_file = false;
  OptionReader reader(args, error);
  while (reader.Next()) {
    if (!reader.is_option()) {
      *error = "unexpected argument '" + reader.arg() + "'";
      return false;
    }
    const std::string& name = reader.name();
    long long number = 0;
    bool ok = true;
    if (name == "--help" || name == "-h") {
      ok = reader.TakeFlag(&options.help);
      if (ok) break;
    } else if (name == "--version") {
      ok = reader.TakeFlag(&options.version);
      if (ok) break;
    } else if (name == "--listen") {
      ok = reader.TakeNonEmpty("an address", &options.listen);
    } else if (name == "--port") {
      ok = reader.TakeInteger(0, 65535, &number);
      options.port = static_cast<uint16_t>(number);
    } else if (name == "--file") {
      ok = reader.TakeNonEmpty("a file name", &options.file);
      has_file = true;
    } else if (name == "--text") {
      ok = reader.TakeNonEmpty("a text", &options.text);
      options.has_text = true;
    } else if (name == "--every") {
      ok = reader.TakeInteger(0, 3600000, &options.every_ms);
    } else if (name == "--count") {
      ok = reader.TakeInteger(1, 1000000000000LL, &number);
      options.count = static_cast<uint64_t>(number);
    } else {
      ok = reader.Unknown();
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
  return std::string(
      "usage: tcpmsg-station [options]\n"
      "\n"
      "A station simulator: listens for TCP clients and sends each of them\n"
      "every message as one send (Nagle off). Messages are taken from the\n"
      "source only while at least one client is connected; a client that\n"
      "connects later gets the messages from then on. After the source ends\n"
      "the clients stay connected until Ctrl-C.\n"
      "\n"
      "A client that reads slowly, or not at all, is never dropped: what it\n"
      "has not taken waits for it, up to " +
      std::to_string(StationServer::kOutboxMessages) + " messages or " +
      std::to_string(StationServer::kOutboxBytes >> 20) +
      " MiB. While any\n"
      "client's backlog is that full, no message is taken from the source\n"
      "until it is back to half, so with several clients the slowest one\n"
      "sets the pace for all.\n"
      "\n"
      "options:\n"
      "  --listen ADDR   address to listen on (default 127.0.0.1)\n"
      "  --port N        port (default 4660; 0 picks a free one)\n"
      "  --file F        one message per line of F (empty lines skipped; a\n"
      "                  line longer than " + std::to_string(kMaxLineBytes) +
      " bytes is an error)\n"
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
      "exit status: 0 done, 1 failure, 2 bad usage\n");
}

}  // namespace tcpmsg_tools
