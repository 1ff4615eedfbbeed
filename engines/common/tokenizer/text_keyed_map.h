#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hushscribe::tokenizer {

// Hashes std::string and std::string_view alike, so a map keyed by strings can be searched with
// a view without building a string first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// A hash map from texts to values, searchable by std::string_view.
template <typename Value>
using TextKeyedMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

}  // namespace hushscribe::tokenizer
