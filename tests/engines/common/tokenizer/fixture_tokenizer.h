#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace hushscribe::tokenizer::testing {

// The character byte-level BPE spells a byte with, written out here independently of the
// tokenizer: printable Latin-1 bytes are themselves, the rest U+0100 onwards in byte order.
std::string byteLevelSymbol(unsigned char byte);

// A small byte-level BPE tokenizer file: the 256 byte symbols with id = byte value (so every text
// can be encoded), then the result of each merge with ids 256, 257... in merge order, then the
// special tokens as added tokens ("<|endoftext|>" also in the vocabulary, as real files have it).
struct FixtureTokenizer {
  std::vector<std::pair<std::string, std::string>> merges;  // byte-level texts, best first
  std::vector<std::string> specialTokens;
  bool mergesAsPairs = false;  // ["a", "b"] instead of "a b"

  int mergedId(std::size_t mergeIndex) const { return 256 + static_cast<int>(mergeIndex); }
  int specialId(std::size_t index) const { return 256 + static_cast<int>(merges.size() + index); }
  int specialId(const std::string& token) const;

  nlohmann::json json() const;
  void writeTo(const std::filesystem::path& file) const;
};

// Merges whose results can be worked out by hand, and Whisper's kind of special tokens.
FixtureTokenizer whisperLikeFixture();

}  // namespace hushscribe::tokenizer::testing
