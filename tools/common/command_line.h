// What both tools' command lines share on top of CLI11: value checks whose
// messages name the option and the allowed range, the --help layout that
// help2man turns into a man page (Usage, Options, Environment, Exit status,
// Examples), and CLI11's exceptions turned into one line for the user.

#ifndef TCPMSG_TOOLS_COMMON_COMMAND_LINE_H_
#define TCPMSG_TOOLS_COMMON_COMMAND_LINE_H_

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tcpmsg_tools {

// A decimal whole number in [min, max], nothing else (no sign-only text,
// spaces, base prefixes or trailing characters). The value is rewritten
// in plain decimal, so CLI11's own conversion, which would read a leading
// 0 as octal, sees no leading zeros.
CLI::Validator WholeNumber(long long min, long long max);

// A decimal number of seconds, fractions allowed, in (0, max].
CLI::Validator PositiveSeconds(double max);

// Any text but the empty one; fails as "needs <what>".
CLI::Validator NonEmpty(const std::string& what);

// One of the words, compared without case; the value is rewritten as the
// word is listed.
CLI::Validator OneOfWords(const std::vector<std::string>& words);

// The parts of --help that CLI11 does not write: the usage line (without
// "Usage: "), what the tool does, and the sections after the options.
struct HelpText {
  std::string usage;        // "tcpmsg-host [options] STATION..."
  std::string description;  // paragraphs, each line ending in '\n'
  std::string environment;  // "Environment:" section body, or empty
  std::string exit_status;  // "Exit status:" section body
  std::string examples;     // "Examples:" section body, or empty
};

// Lays the app's --help out as help2man reads it, gives every option the
// "last one wins" rule and refuses "--switch=value".
void SetUpCommandLine(CLI::App* app, const HelpText& help);

// The --help text of an app set up with SetUpCommandLine.
std::string HelpOf(const CLI::App& app);

// The usage line and a pointer to --help, for a command line the tool
// cannot use.
std::string ShortUsage(const std::string& tool, const std::string& usage);

// Parses args (without the program name). The arguments after a "--" are
// appended to *operands, or refused when operands is null. Returns false
// with one line in *error: an unknown option, an extra argument where the
// app takes none, a missing value, or a value its check refused
// ("--interval takes a whole number 1..3600000, not '0'"). With --help or
// --version given, only the values of options are checked.
bool ParseCommandLine(CLI::App* app, const std::vector<std::string>& args,
                      std::string* error,
                      std::vector<std::string>* operands = nullptr);

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_COMMAND_LINE_H_
