#include "tools/common/command_line.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "tools/common/number_arg.h"

namespace tcpmsg_tools {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The option a CLI11 message starts with: "--interval: ..." or
// "--json was given ...".
std::string LeadingName(const std::string& message) {
  const size_t end = message.find_first_of(": ");
  return message.substr(0, end);
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// CLI11's wording, where ours names the option the same way the value
// checks do.
std::string Reword(const CLI::ParseError& e) {
  const std::string message = e.what();
  const std::string name = LeadingName(message);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    if (Contains(message, "flag override")) {
      // CLI11 names a switch here without its dashes.
      const std::string dashes = name.size() == 1 ? "-" : "--";
      return (name[0] == '-' ? name : dashes + name) + " takes no value";
    }
    if (Contains(message, "missing")) return name + " needs a value";
    return message;
  }
  if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr &&
      message.compare(name.size(), 2, ": ") == 0) {
    return name + " " + message.substr(name.size() + 2);
  }
  return message;
}

// Usage first, as help2man wants it for the synopsis, then what the tool
// does, the options CLI11 lists, and the sections help2man knows by name.
class HelpLayout : public CLI::Formatter {
 public:
  explicit HelpLayout(HelpText help) : help_(std::move(help)) {
    column_width(26);
  }

  std::string make_help(const CLI::App* app, std::string /*name*/,
                        CLI::AppFormatMode mode) const override {
    std::string out = "Usage: " + help_.usage + "\n\n" + help_.description;
    out += make_groups(app, mode);
    if (!help_.environment.empty()) {
      out += "\nEnvironment:\n" + help_.environment;
    }
    out += "\nExit status:\n" + help_.exit_status;
    if (!help_.examples.empty()) out += "\nExamples:\n" + help_.examples;
    return out;
  }

 private:
  const HelpText help_;
};

}  // namespace

CLI::Validator WholeNumber(long long min, long long max) {
  const std::string range = std::to_string(min) + ".." + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& value) -> std::string {
        long long parsed = 0;
        if (!ParseInteger(value, min, max, &parsed)) {
          return "takes a whole number " + range + ", not '" + value + "'";
        }
        value = std::to_string(parsed);
        return std::string();
      },
      std::string());
}

CLI::Validator PositiveSeconds(double max) {
  return CLI::Validator(
      [max](std::string& value) -> std::string {
        double parsed = 0;
        if (!ParseSeconds(value, max, &parsed)) {
          return "takes a number of seconds above 0, not '" + value + "'";
        }
        return std::string();
      },
      std::string());
}

CLI::Validator NonEmpty(const std::string& what) {
  return CLI::Validator(
      [what](std::string& value) -> std::string {
        return value.empty() ? "needs " + what : std::string();
      },
      std::string());
}

CLI::Validator OneOfWords(const std::vector<std::string>& words) {
  std::string listed;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) listed += i + 1 == words.size() ? " or " : ", ";
    listed += words[i];
  }
  return CLI::Validator(
      [words, listed](std::string& value) -> std::string {
        for (const std::string& word : words) {
          if (Lower(value) == Lower(word)) {
            value = word;
            return std::string();
          }
        }
        return "takes " + listed + ", not '" + value + "'";
      },
      std::string());
}

void SetUpCommandLine(CLI::App* app, const HelpText& help) {
  app->formatter(std::make_shared<HelpLayout>(help));
  // The tools' own --help flag is a plain switch, so that "--help" wins
  // over whatever else the line holds rather than being an exception.
  app->set_help_flag();
  app->allow_extras();
  app->option_defaults()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->disable_flag_override();
}

std::string HelpOf(const CLI::App& app) { return app.help(); }

std::string ShortUsage(const std::string& tool, const std::string& usage) {
  return "Usage: " + usage + "\nTry '" + tool + " --help' for more.\n";
}

bool ParseCommandLine(CLI::App* app, const std::vector<std::string>& args,
                      std::string* error,
                      std::vector<std::string>* operands) {
  // What follows "--" is never an option; CLI11 would still drop it where
  // the app has no positional left, so it is split off here.
  const auto dashes = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> options(args.begin(), dashes);
  const std::vector<std::string> after(
      dashes == args.end() ? dashes : dashes + 1, args.end());
  // CLI11 reads "--name=" as the option without its value and takes the
  // next argument instead.
  for (const std::string& arg : options) {
    if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 &&
        arg.back() == '=' && arg.find('=') + 1 == arg.size()) {
      *error = arg.substr(0, arg.size() - 1) + " needs a value";
      return false;
    }
  }
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(options.rbegin(), options.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::ParseError& e) {
    *error = Reword(e);
    return false;
  }
  // --help and --version make everything else moot.
  if (app->count("--help") > 0 || app->count("--version") > 0) return true;
  for (const std::string& extra : app->remaining()) {
    if (extra.size() >= 2 && extra[0] == '-') {
      *error = "unknown option " + extra.substr(0, extra.find('='));
    } else {
      *error = "unexpected argument '" + extra + "'";
    }
    return false;
  }
  if (operands != nullptr) {
    operands->insert(operands->end(), after.begin(), after.end());
  } else if (!after.empty()) {
    *error = "unexpected argument '" + after.front() + "'";
    return false;
  }
  return true;
}

}  // namespace tcpmsg_tools
