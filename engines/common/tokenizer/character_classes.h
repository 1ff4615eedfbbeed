#pragma once

#include <cstdint>

namespace hushscribe::tokenizer {

// The classes the pre-tokeniser splits text by: Unicode letters (\p{L}), numbers (\p{N}),
// white space (\s) and everything else. Every code point of Unicode's general categories L and N
// is covered (the table is generated from the Unicode database, see
// generate_character_class_ranges.py).
enum class CharacterClass : std::uint8_t { letter, number, whiteSpace, other };

// The class of a code point; values beyond U+10FFFF are `other`.
CharacterClass characterClassOf(char32_t codePoint);

}  // namespace hushscribe::tokenizer
