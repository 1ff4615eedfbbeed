/*
 * Classifies a code point for the pre-tokeniser: ASCII from a table built at compile time, then
 * white space from a fixed list, then letters and numbers by binary search over ranges, with
 * anything else `other`.
 */
#include "engines/common/tokenizer/character_classes.h"

#include <algorithm>
#include <array>

namespace hushscribe::tokenizer {
namespace {

struct ClassRange {
  char32_t first;
  char32_t last;
  CharacterClass characterClass;
};

// Must be sorted by first with no overlaps, as the upper_bound below requires.
constexpr ClassRange kLettersAndNumbers[] = {
#include "engines/common/tokenizer/character_class_ranges.inc"
};

// Unicode's White_Space property, which \s means.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// ASCII answered from a table: it is most of what dictation prompts hold.
constexpr std::array<CharacterClass, 128> asciiClasses() {
  std::array<CharacterClass, 128> classes{};
  for (char32_t c = 0; c < 128; ++c) {
    // Its white space agrees with isWhiteSpace() below 128.
    classes[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? CharacterClass::letter
                 : c >= '0' && c <= '9'                           ? CharacterClass::number
                 : (c >= 0x09 && c <= 0x0D) || c == ' '           ? CharacterClass::whiteSpace
                                                                  : CharacterClass::other;
  }
  return classes;
}

constexpr auto kAsciiClasses = asciiClasses();

}  // namespace

CharacterClass characterClassOf(char32_t codePoint) {
  if (codePoint < kAsciiClasses.size()) return kAsciiClasses[codePoint];
  if (isWhiteSpace(codePoint)) return CharacterClass::whiteSpace;
  const auto* end = std::end(kLettersAndNumbers);
  // upper_bound finds the first range starting after the code point, so only the range before it
  // can hold it; with ranges [0xC0, 0xD6] and [0xD8, 0xF6], 0xD7 lands after the first range but
  // beyond its last, so it is `other`.
  const auto* range = std::upper_bound(std::begin(kLettersAndNumbers), end, codePoint,
                                       [](char32_t c, const ClassRange& r) { return c < r.first; });
  if (range == std::begin(kLettersAndNumbers)) return CharacterClass::other;
  --range;
  return codePoint <= range->last ? range->characterClass : CharacterClass::other;
}

}  // namespace hushscribe::tokenizer
