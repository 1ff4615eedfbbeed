#pragma once

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace hushscribe::cli {

// The whole text as a T, or nothing when any of it is not part of the number or it is out of T's
// range.
template <typename T>
std::optional<T> parseNumber(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A command line the program does not understand; it answers with its usage and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The words after the command word: one positional argument, --name value pairs and bare flags.
// Every number is read here, so that a command line is known to be sound before any work starts.
class Arguments {
 public:
  // Throws UsageError for an option not in `valueOptions` or `flags`, an option without its value,
  // a second positional argument or none at all.
  static Arguments parse(const std::vector<std::string>& words,
                         const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flags);

  const std::string& positional() const { return positional_; }
  std::optional<std::string> option(const std::string& name) const;
  bool hasFlag(const std::string& flag) const { return flags_.contains(flag); }

  // The option's value as a whole number from `min` to `max`, or `fallback` when it is absent;
  // throws UsageError for anything else.
  int wholeNumber(const std::string& name, int fallback, int min, int max) const;
  // The same for a number that may have a fractional part.
  double number(const std::string& name, double fallback, int min, int max) const;

 private:
  std::string positional_;
  std::map<std::string, std::string> options_;
  std::set<std::string> flags_;
};

}  // namespace hushscribe::cli
