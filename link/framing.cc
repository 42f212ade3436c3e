/*
 * Turns the framing rule text into a list of rules and answers which framing an endpoint gets.
 * Parse cuts the text at ';', then each rule at its first ':' and its endpoints at ',', and works
 * on views into the caller's text until a host is stored. For walks the stored rules in order, and
 * Describe writes them out as text again. Both rely on what Parse guarantees: hosts in lower case,
 * and port 0 only where any port is meant.
 */
#include "link/framing.h"

#include <cstddef>

namespace tcpmsg {
namespace link {
namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Only host is lowered here; lower must be in lower case already, as Parse stores it. Letters
// outside ASCII must match exactly.
bool SameHost(std::string_view lower, std::string_view host) {
  if (lower.size() != host.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (lower[i] != Lower(host[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The parts of text between separators, trimmed.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  // Empty parts are kept, and empty text gives one empty part. Parse skips an empty rule, so a
  // trailing ';' is harmless, but rejects an empty endpoint, as in "lines:80,".
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(Trim(text.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool ParsePort(std::string_view text, int* port) {
  // Five digits at most keep value within 99999, so the int cannot overflow. Leading zeros count
  // towards the five: "00080" is 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < kLowestPort || value > kHighestPort) return false;
  *port = value;
  return true;
}

bool ParseFraming(std::string_view text, Framing* framing) {
  if (text == "blocks") {
    *framing = Framing::kBlocks;
  } else if (text == "lines") {
    *framing = Framing::kLines;
  } else {
    return false;
  }
  return true;
}

}  // namespace

const char* FramingName(Framing framing) {
  return framing == Framing::kLines ? "lines" : "blocks";
}

bool FramingRules::Parse(std::string_view text, FramingRules* rules,
                         std::string* why) {
  // Filled separately and moved to *rules only at the end, so a bad rule late in the text leaves
  // the caller's rules as they were.
  FramingRules parsed;
  for (const std::string_view rule_text : Split(text, ';')) {
    if (rule_text.empty()) continue;
    // Only the first colon ends the framing; those after it belong to the endpoints, as in
    // "lines:scale1:4001". Without a colon, substr takes the whole rule.
    const std::size_t colon = rule_text.find(':');
    Rule rule;
    if (!ParseFraming(Trim(rule_text.substr(0, colon)), &rule.framing)) {
      *why = "\"" + std::string(Trim(rule_text.substr(0, colon))) +
             "\" is neither blocks nor lines";
      return false;
    }
    if (colon == std::string_view::npos) {
      if (parsed.has_fallback_) {
        *why = "more than one rule without endpoints";
        return false;
      }
      parsed.has_fallback_ = true;
      parsed.fallback_ = rule.framing;
      continue;
    }
    for (const std::string_view target_text :
         Split(rule_text.substr(colon + 1), ',')) {
      Target target;
      std::string_view ports = target_text;
      if (!target_text.empty() && target_text.front() == '[') {
        // For "[fe80::1]:80" close is 8: the host is the 7 characters from 1, the port text starts
        // at 10. A close of 1 means empty brackets.
        const std::size_t close = target_text.find("]:");
        if (close == std::string_view::npos || close == 1) {
          *why = "\"" + std::string(target_text) + "\" is no [address]:port";
          return false;
        }
        target.host = std::string(target_text.substr(1, close - 1));
        ports = target_text.substr(close + 2);
      } else {
        // The last colon splits host from port, so "fe80::1:80" without brackets is host fe80::1
        // and port 80. With no colon the host stays empty, meaning any host, and the whole text is
        // the port.
        const std::size_t last = target_text.rfind(':');
        if (last != std::string_view::npos) {
          target.host = std::string(Trim(target_text.substr(0, last)));
          ports = Trim(target_text.substr(last + 1));
          if (target.host.empty() ||
              target.host.find_first_of(" \t") != std::string::npos) {
            *why = "\"" + std::string(target_text) + "\" has no host";
            return false;
          }
        }
      }
      for (char& c : target.host) c = Lower(c);
      bool good = false;
      if (ports == "*") {
        // Both ports stay 0, the mark for any port. A "*" without a host is refused; a rule
        // without endpoints covers that case.
        good = !target.host.empty();
      } else {
        const std::size_t dash = ports.find('-');
        if (dash == std::string_view::npos) {
          good = ParsePort(ports, &target.first_port);
          // A single port is stored as a range of one, so For needs no separate case.
          target.last_port = target.first_port;
        } else {
          good = ParsePort(Trim(ports.substr(0, dash)), &target.first_port) &&
                 ParsePort(Trim(ports.substr(dash + 1)), &target.last_port) &&
                 target.first_port <= target.last_port;
        }
      }
      if (!good) {
        *why = "\"" + std::string(target_text) + "\" names no port";
        return false;
      }
      rule.targets.push_back(std::move(target));
    }
    parsed.rules_.push_back(std::move(rule));
  }
  if (parsed.rules_.empty() && !parsed.has_fallback_) {
    *why = "no rule";
    return false;
  }
  *rules = std::move(parsed);
  return true;
}

Framing FramingRules::For(std::string_view host, int port) const {
  // Order decides, not precision: with "lines:4660;blocks:scale1:4660", scale1 on port 4660 gets
  // lines. The rule without endpoints comes last wherever it stood in the text.
  for (const Rule& rule : rules_) {
    for (const Target& target : rule.targets) {
      const bool any_port = target.first_port == 0;
      if (!any_port && (port < target.first_port || port > target.last_port)) {
        continue;
      }
      if (!target.host.empty() && !SameHost(target.host, host)) continue;
      return rule.framing;
    }
  }
  return fallback_;
}

std::string FramingRules::Describe() const {
  std::string text;
  for (const Rule& rule : rules_) {
    if (!text.empty()) text += ';';
    text += FramingName(rule.framing);
    char separator = ':';
    for (const Target& target : rule.targets) {
      text += separator;
      separator = ',';
      if (!target.host.empty()) {
        // A colon inside the host would blur where the port begins, so such a host is put in
        // brackets, even if it was written without them.
        const bool v6 = target.host.find(':') != std::string::npos;
        text += v6 ? "[" + target.host + "]:" : target.host + ":";
      }
      if (target.first_port == 0) {
        text += '*';
      } else {
        text += std::to_string(target.first_port);
        if (target.last_port != target.first_port) {
          text += '-' + std::to_string(target.last_port);
        }
      }
    }
  }
  if (!text.empty()) text += ';';
  text += FramingName(fallback_);
  return text;
}

}  // namespace link
}  // namespace tcpmsg
