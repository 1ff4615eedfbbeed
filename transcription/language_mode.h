#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hushscribe {

// A transcription language the user can pick, or Auto (let the engine detect it).
struct LanguageMode {
  std::string id;                          // stable key, stored under "languageMode"
  std::string title;                       // shown to the user, mostly the language's own name
  std::optional<std::string> whisperCode;  // absent only for Auto
  std::vector<std::string> keywords;       // lower-case search aliases

  friend bool operator==(const LanguageMode&, const LanguageMode&) = default;

  // The fixed list of 55 entries in display order; Auto comes first.
  static const std::vector<LanguageMode>& catalogue();

  // The first catalogue entry with this exact id, or the Auto entry.
  static LanguageMode lookup(std::string_view id);

  static const LanguageMode& automatic() { return catalogue().front(); }
};

}  // namespace hushscribe

template <>
struct std::hash<hushscribe::LanguageMode> {
  std::size_t operator()(const hushscribe::LanguageMode& mode) const noexcept;
};
