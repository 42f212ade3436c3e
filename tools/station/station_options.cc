/*
 * Turns the command line into a StationOptions value and produces the matching help text. One
 * function declares the options for both jobs, so what --help shows and what the parser accepts
 * come from the same place. Range and word checks are attached to the single options, while rules
 * that span several options are checked after parsing. A few field values double as "not given",
 * and the ranges are chosen so that a user cannot type them.
 */
#include "tools/station/station_options.h"

#include "tools/common/command_line.h"
#include "tools/station/message_source.h"
#include "tools/station/station_server.h"

namespace tcpmsg_tools {

namespace {

// Used by both the full help and the short hint after a bad command line, so the two agree.
const char kStationUsage[] = "tcpmsg-station [options]";

// Texts in one send: enough to show glued lines, few enough that a burst
// of the longest lines stays within a client's outbox.
constexpr long long kMaxBurst = 1000;

// The outbox limits are built in from StationServer's constants, so the text follows a change
// there. The shift by 20 turns bytes into whole MiB and rounds down: 3 * 1048576 bytes would show
// as 3, and so would anything below 4 * 1048576.
HelpText StationHelpText() {
  HelpText help;
  help.usage = kStationUsage;
  help.description =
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
      "With neither --file nor --text, each line of standard input is a\n"
      "message. Prints \"listening on ADDR:PORT\" first, then a line for\n"
      "every client that connects or disconnects.\n";
  help.exit_status =
      "  0    done (Ctrl-C or SIGTERM)\n"
      "  1    failure (the port is taken, the file cannot be read)\n"
      "  2    bad usage (with this text)\n";
  help.examples =
      "Numbered messages every half second on port 4660:\n"
      "  $ tcpmsg-station --text \"LEVEL {n}\" --every 500\n"
      "\n"
      "The lines of a file, on a free port:\n"
      "  $ tcpmsg-station --port 0 --file messages.txt\n"
      "\n"
      "Lines ended by CR LF, five to a send, as a busy device sends them:\n"
      "  $ tcpmsg-station --text \"WEIGHT {n} kg\" --eol crlf --burst 5\n";
  return help;
}

// Binds each option to a field of *options. The app keeps references to these fields, so *options
// must outlive its use of them; a field whose option is absent keeps its default.
void DescribeStationCommandLine(CLI::App* app, StationOptions* options) {
  SetUpCommandLine(app, StationHelpText());
  app->add_option("--listen", options->listen,
                  "address to listen on (default 127.0.0.1)")
      ->type_name("ADDR")
      ->transform(NonEmpty("an address"));
  app->add_option("--port", options->port,
                  "port (default 4660; 0 picks a free one)")
      ->type_name("N")
      ->transform(WholeNumber(0, 65535));
  app->add_option("--file", options->file,
                      "one message per line of F (empty lines skipped; a\n"
                      "line longer than " +
                          std::to_string(kMaxLineBytes) +
                          " bytes is an error)")
      ->type_name("F")
      ->transform(NonEmpty("a file name"));
  app->add_option("--text", options->text,
                      "generated messages: FORMAT with every {n} replaced\n"
                      "by a counter from 1 ('--text \"LEVEL {n}\"')")
      ->type_name("FORMAT")
      ->transform(NonEmpty("a text"));
  // The range starts at 0, so the default of -1 can only mean "not given", which
  // EffectiveEveryMs() relies on to choose the pause by source.
  app->add_option("--every", options->every_ms,
                  "pause after each message (default 1000 with --text,\n"
                  "10 with lines)")
      ->type_name("MS")
      ->transform(WholeNumber(0, 3600000));
  // The minimum is 1 because 0 in the field stands for no limit, and ParseStationOptions() takes a
  // nonzero value as a sign that --count was given.
  app->add_option("--count", options->count,
                  "with --text: stop after N messages (default: none)")
      ->type_name("N")
      ->transform(WholeNumber(1, 1000000000000LL));
  // Keep these words in step with EolBytes(), which treats a word it does not know like "none".
  app->add_option("--eol", options->eol,
                  "what ends each text: none (default), lf, crlf\n"
                  "or cr")
      ->type_name("END")
      ->transform(OneOfWords({"none", "lf", "crlf", "cr"}));
  app->add_option("--burst", options->burst,
                  "send N texts in one send (default 1), so that\n"
                  "a reader gets them glued in one block")
      ->type_name("N")
      ->transform(WholeNumber(1, kMaxBurst));
  app->add_flag("-h,--help", options->help, "this text");
  app->add_flag("--version", options->version, "the tool's version");
}

}  // namespace

// Parses into a local value and copies it out only at the end, so *out is untouched on failure.
bool ParseStationOptions(const std::vector<std::string>& args,
                         StationOptions* out, std::string* error) {
  StationOptions options;
  CLI::App app("", "tcpmsg-station");
  DescribeStationCommandLine(&app, &options);
  if (!ParseCommandLine(&app, args, error)) return false;
  // Records that the option was present; Run() picks the source by this flag and
  // EffectiveEveryMs() the default pause.
  options.has_text = app.count("--text") > 0;
  const bool has_file = app.count("--file") > 0;
  // A request for help or the version skips the cross-checks, so "--help --file a --text b" still
  // shows the help.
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

// Returns an empty string for "none", so nothing is added to a text.
std::string StationOptions::EolBytes() const {
  if (eol == "lf") return "\n";
  if (eol == "crlf") return "\r\n";
  if (eol == "cr") return "\r";
  return std::string();
}

// Nothing is parsed here; the throwaway options only give the declarations fields to refer to.
std::string StationUsage() {
  StationOptions ignored;
  CLI::App app("", "tcpmsg-station");
  DescribeStationCommandLine(&app, &ignored);
  return HelpOf(app);
}

std::string StationUsageHint() {
  return ShortUsage("tcpmsg-station", kStationUsage);
}

}  // namespace tcpmsg_tools
