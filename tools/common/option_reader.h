// Walks a tool's arguments one at a time for its option parser: splits
// "--name=value", takes an option's value inline or from the next argument,
// and words the errors both tools share. What an option means stays with
// each tool's parser.

#ifndef TCPMSG_TOOLS_COMMON_OPTION_READER_H_
#define TCPMSG_TOOLS_COMMON_OPTION_READER_H_

#include <string>
#include <vector>

namespace tcpmsg_tools {

class OptionReader {
 public:
  // Neither args nor error are copied; both must outlive the reader. The
  // Take* calls and Unknown() leave a one-line reason in *error when they
  // return false.
  OptionReader(const std::vector<std::string>& args, std::string* error);

  OptionReader(const OptionReader&) = delete;
  OptionReader& operator=(const OptionReader&) = delete;

  // Moves to the next argument (the first, on the first call). False once
  // they are all read.
  bool Next();

  // The current argument as given.
  const std::string& arg() const { return (*args_)[index_]; }

  // A '-' and at least one more character; a lone "-" is not an option.
  bool is_option() const { return arg().size() >= 2 && arg()[0] == '-'; }

  // The argument, or for "--name=value" the part before the '='.
  const std::string& name() const { return name_; }

  // The text after '=', or else the next argument, which is then used up:
  // "--name value" reads "value" even when it starts with '-'.
  bool TakeValue(std::string* value);

  // TakeValue, and an empty value fails as "<name> needs <what>".
  bool TakeNonEmpty(const char* what, std::string* value);

  // TakeValue, and the value must be a whole number in [min, max].
  bool TakeInteger(long long min, long long max, long long* value);
  // The same for an int option; [min, max] must lie within int.
  bool TakeInteger(long long min, long long max, int* value);

  // A switch: sets *on, and fails on "--name=value".
  bool TakeFlag(bool* on);

  // Fails with "unknown option <name>".
  bool Unknown();

 private:
  const std::vector<std::string>* const args_;
  std::string* const error_;
  size_t index_ = 0;
  size_t next_ = 0;  // the argument Next() moves to
  std::string name_;
  std::string value_;  // after '='
  bool inline_value_ = false;
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_COMMON_OPTION_READER_H_
