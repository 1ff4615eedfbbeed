/*
 * Splits command-line words into one positional argument, valued options and bare flags, checked
 * against the caller's sets of known names. It turns option values into numbers within given
 * bounds when asked, and each misuse becomes a UsageError whose message names the option.
 */
#include "tools/cli_arguments.h"

namespace hushscribe::cli {
namespace {

// Gives, for example, `--workers needs a whole number from 1 to 64, not "0".`
UsageError outOfRange(const std::string& name, const char* kind, int min, int max,
                      const std::string& value) {
  return UsageError(name + " needs " + kind + " from " + std::to_string(min) + " to " +
                    std::to_string(max) + ", not \"" + value + "\".");
}

}  // namespace

Arguments Arguments::parse(const std::vector<std::string>& words,
                           const std::set<std::string>& valueOptions,
                           const std::set<std::string>& flags) {
  Arguments arguments;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& word = words[i];
    // Flags are tested before valued options, so a name in both sets is a flag; an option's value
    // is taken as written, so "--out --hub" sets --out to "--hub".
    if (flags.contains(word)) {
      arguments.flags_.insert(word);
    } else if (valueOptions.contains(word)) {
      if (i + 1 >= words.size()) throw UsageError(word + " needs a value");
      // A repeated option keeps its last value.
      arguments.options_[word] = words[++i];
    } else if (word.starts_with("--")) {
      throw UsageError("unknown option " + word);
    } else if (arguments.positional_.empty()) {
      arguments.positional_ = word;
    } else {
      throw UsageError("unexpected argument " + word);
    }
  }
  if (arguments.positional_.empty()) throw UsageError("missing argument");
  return arguments;
}

std::optional<std::string> Arguments::option(const std::string& name) const {
  const auto found = options_.find(name);
  if (found == options_.end()) return std::nullopt;
  return found->second;
}

int Arguments::wholeNumber(const std::string& name, int fallback, int min, int max) const {
  const auto text = option(name);
  if (!text) return fallback;
  // The whole text must parse, so "4x" or " 4" is refused just like an out-of-range value.
  const auto value = parseNumber<int>(*text);
  if (!value || *value < min || *value > max) {
    throw outOfRange(name, "a whole number", min, max, *text);
  }
  return *value;
}

// The bounds are ints but are compared as doubles, so 0.5 passes 0 to 1.
double Arguments::number(const std::string& name, double fallback, int min, int max) const {
  const auto text = option(name);
  if (!text) return fallback;
  const auto value = parseNumber<double>(*text);
  // Written so that NaN, which compares false with everything, is refused as well.
  if (!value || !(*value >= min && *value <= max)) {
    throw outOfRange(name, "a number", min, max, *text);
  }
  return *value;
}

}  // namespace hushscribe::cli
