/*
 * Parses a YAML text line by line into two maps keyed by dotted path: one for scalars, one for
 * scalar sequences. Each line first loses its trailing comment and surrounding blanks. A "key:"
 * with nothing after it opens a mapping whose path prefixes the keys indented below it; open keys
 * sit on a stack that is popped by indentation. A "key: value" line stores a scalar, or a sequence
 * when the value is a bracketed flow list. "- item" lines append to the key opened just before
 * them, and scalar() and sequence() only look paths up in those maps.
 */
#include "tools/checkpoints/yaml_subset.h"

#include <sstream>

namespace hushscribe::checkpoints {
namespace {

// Blanks, tabs and carriage returns go from both ends, so CRLF line endings leave no '\r' in keys
// or values; a line of nothing but these gives "".
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The line without a trailing comment (a '#' at the start or after a blank, outside quotes).
std::string withoutComment(const std::string& line) {
  // The open quote closes only at the same character, so the apostrophe in "it's #1" (inside
  // double quotes) neither closes the quote nor lets the '#' start a comment.
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Only a matching pair is stripped: 'x' gives x, while a lone quote or mismatched ends stay as
// written; escapes inside are left as they are.
std::string unquoted(const std::string& text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// "[a, b]" → {"a", "b"}; nothing for text that is no flow sequence.
std::optional<std::vector<std::string>> flowSequence(const std::string& text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> items;
  // Blank items are dropped, so "[a, , b]" gives {"a", "b"} and "[]" gives an empty vector, which
  // is still a sequence and so differs from nullopt.
  std::stringstream inside(text.substr(1, text.size() - 2));
  for (std::string item; std::getline(inside, item, ',');) {
    if (!trimmed(item).empty()) items.push_back(unquoted(trimmed(item)));
  }
  return items;
}

// The position of the ": " (or final ':') that ends a mapping key, outside quotes.
std::size_t keyEnd(const std::string& text) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

YamlSubset YamlSubset::parse(const std::string& text) {
  YamlSubset document;
  struct Open {
    std::size_t indent;
    std::string path;
  };
  // Indents strictly grow from bottom to top, because every entry at the same or a deeper indent
  // is popped before a new one is pushed.
  std::vector<Open> open;
  std::string lastOpened;  // the mapping key a block sequence below it belongs to
  std::stringstream lines(text);
  for (std::string raw; std::getline(lines, raw);) {
    const std::string line = withoutComment(raw);
    const std::string content = trimmed(line);
    if (content.empty() || content == "---") continue;
    // Only spaces count as indentation; the content is non-empty here, so a position is always
    // found.
    const std::size_t indent = line.find_first_not_of(' ');
    if (content == "-" || content.starts_with("- ")) {
      const std::string item = trimmed(content.substr(1));
      // An item is kept only after a key with an empty value and only if it is no "k: v" pair, so
      // sequences of mappings are passed over; items do not clear lastOpened, so consecutive items
      // append in order.
      if (!lastOpened.empty() && keyEnd(item) == std::string::npos) {
        document.sequences_[lastOpened].push_back(unquoted(item));
      }
      continue;
    }
    const auto colon = keyEnd(content);
    if (colon == std::string::npos) continue;
    while (!open.empty() && open.back().indent >= indent) open.pop_back();
    const std::string key = unquoted(trimmed(content.substr(0, colon)));
    const std::string path = open.empty() ? key : open.back().path + "." + key;
    const std::string value = trimmed(content.substr(colon + 1));
    // Any keyed line ends a block sequence, so a "- x" that follows a "k: v" line is dropped.
    lastOpened.clear();
    if (value.empty()) {
      open.push_back({indent, path});
      lastOpened = path;
    } else if (const auto items = flowSequence(value)) {
      // A flow sequence replaces what was at its path, while block items append; a repeated scalar
      // key keeps the later value.
      document.sequences_[path] = *items;
    } else {
      document.scalars_[path] = unquoted(value);
    }
  }
  return document;
}

std::optional<std::string> YamlSubset::scalar(const std::string& path) const {
  const auto found = scalars_.find(path);
  if (found == scalars_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::vector<std::string>> YamlSubset::sequence(const std::string& path) const {
  const auto found = sequences_.find(path);
  if (found == sequences_.end()) return std::nullopt;
  return found->second;
}

}  // namespace hushscribe::checkpoints
