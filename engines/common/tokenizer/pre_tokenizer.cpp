#include "engines/common/tokenizer/pre_tokenizer.h"

#include <array>

#include "engines/common/tokenizer/character_classes.h"
#include "engines/common/tokenizer/utf8.h"

namespace hushscribe::tokenizer {
namespace {

struct Character {
  std::size_t offset;
  CharacterClass characterClass;
  bool isSpace;  // U+0020 itself, which the " ?" of the pattern means
};

std::vector<Character> charactersOf(std::string_view text) {
  std::vector<Character> characters;
  characters.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Unit unit = utf8UnitAt(text, i);
    const auto characterClass =
        unit.valid ? characterClassOf(unit.codePoint) : CharacterClass::other;
    characters.push_back({i, characterClass, unit.valid && unit.codePoint == ' '});
    i += unit.length;
  }
  return characters;
}

// The byte length of a contraction ('s, 't, 're, 've, 'm, 'll, 'd) at the start of `rest`, or 0.
std::size_t contractionLength(std::string_view rest) {
  static constexpr std::array<std::string_view, 7> kContractions = {"'s", "'t",  "'re", "'ve",
                                                                    "'m", "'ll", "'d"};
  for (const auto contraction : kContractions) {
    if (rest.starts_with(contraction)) return contraction.size();
  }
  return 0;
}

// The end (in characters) of the piece starting at character `i`.
std::size_t pieceEnd(const std::vector<Character>& characters, std::size_t i) {
  const std::size_t count = characters.size();
  const auto runEnd = [&](std::size_t from, CharacterClass c) {
    while (from < count && characters[from].characterClass == c) ++from;
    return from;
  };
  // " ?\p{L}+", " ?\p{N}+" and " ?[^\s\p{L}\p{N}]+": one space may lead a run of one class.
  const std::size_t runStart =
      characters[i].isSpace && i + 1 < count &&
              characters[i + 1].characterClass != CharacterClass::whiteSpace
          ? i + 1
          : i;
  const CharacterClass runClass = characters[runStart].characterClass;
  if (runClass != CharacterClass::whiteSpace) return runEnd(runStart, runClass);
  // "\s+(?!\S)" leaves the last white space to the piece that follows; "\s+" takes a lone one.
  const std::size_t spaceEnd = runEnd(i, CharacterClass::whiteSpace);
  if (spaceEnd == count || spaceEnd - i == 1) return spaceEnd;
  return spaceEnd - 1;
}

}  // namespace

std::vector<std::string_view> splitIntoPieces(std::string_view text) {
  const auto characters = charactersOf(text);
  const auto offsetOf = [&](std::size_t i) {
    return i < characters.size() ? characters[i].offset : text.size();
  };
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < characters.size();) {
    const std::size_t offset = characters[i].offset;
    if (const std::size_t length = contractionLength(text.substr(offset))) {
      pieces.push_back(text.substr(offset, length));
      i += length;  // contractions are ASCII: one character per byte
      continue;
    }
    const std::size_t end = pieceEnd(characters, i);
    pieces.push_back(text.substr(offset, offsetOf(end) - offset));
    i = end;
  }
  return pieces;
}

}  // namespace hushscribe::tokenizer
