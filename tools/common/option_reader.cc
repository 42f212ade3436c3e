/*
 * Cuts an argument list into option names and values with two cursors: index_ marks the argument
 * being looked at, next_ the first one not yet used. Next() must return true before the name is
 * read or a Take call is made. A Take call may then move next_ past a separate value, so that the
 * following Next() skips it. The typed Take calls build on TakeValue and add their own check and
 * error text.
 */
#include "tools/common/option_reader.h"

#include "tools/common/number_arg.h"

namespace tcpmsg_tools {

OptionReader::OptionReader(const std::vector<std::string>& args,
                           std::string* error)
    : args_(&args), error_(error) {}

bool OptionReader::Next() {
  if (next_ >= args_->size()) return false;
  index_ = next_++;
  const std::string& current = arg();
  name_ = current;
  value_.clear();
  inline_value_ = false;
  const size_t equals = current.find('=');
  // Splits at the first '=' only: "--framing=a=b" gives the name "--framing" and the value "a=b".
  if (current.compare(0, 2, "--") == 0 && equals != std::string::npos) {
    name_ = current.substr(0, equals);
    value_ = current.substr(equals + 1);
    inline_value_ = true;
  }
  return true;
}

bool OptionReader::TakeValue(std::string* value) {
  // Decided by the flag, not by the text: "--x=" gives an empty value and leaves the next argument
  // unread.
  if (inline_value_) {
    *value = value_;
    return true;
  }
  if (next_ >= args_->size()) {
    *error_ = name_ + " needs a value";
    return false;
  }
  *value = (*args_)[next_++];
  return true;
}

bool OptionReader::TakeNonEmpty(const char* what, std::string* value) {
  if (!TakeValue(value)) return false;
  if (value->empty()) {
    *error_ = name_ + " needs " + what;
    return false;
  }
  return true;
}

bool OptionReader::TakeInteger(long long min, long long max,
                               long long* value) {
  std::string text;
  if (!TakeValue(&text)) return false;
  if (!ParseInteger(text, min, max, value)) {
    *error_ = name_ + " takes a whole number " + std::to_string(min) + ".." +
              std::to_string(max) + ", not '" + text + "'";
    return false;
  }
  return true;
}

bool OptionReader::TakeInteger(long long min, long long max, int* value) {
  long long parsed = 0;
  if (!TakeInteger(min, max, &parsed)) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool OptionReader::TakeFlag(bool* on) {
  if (inline_value_) {
    *error_ = name_ + " takes no value";
    return false;
  }
  *on = true;
  return true;
}

bool OptionReader::Unknown() {
  *error_ = "unknown option " + name_;
  return false;
}

}  // namespace tcpmsg_tools
