/*
 * Builds the JSON of a small byte-level BPE tokenizer for tests, spelling bytes as characters with
 * its own table, so the tokenizer is checked against something it does not share. byteLevelSymbol
 * maps each byte to a code point and utf8 encodes that code point. json() lays out the 256 byte
 * symbols, the merge results and the special tokens in a tokenizer.json layout, and writeTo writes
 * it. whisperLikeFixture picks merges and special tokens whose ids follow from their positions.
 */
#include "tests/engines/common/tokenizer/fixture_tokenizer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace hushscribe::tokenizer::testing {
namespace {

// Encodes one code point as one or two UTF-8 bytes, so it only holds for values below U+0800. The
// largest substitute byteLevelSymbol makes is U+0143: 256 plus the 67 non-printable bytes below
// 0xAD, the last of the 68.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {  // the alphabet stays below U+0800
    // Two-byte form: the high five bits go into a 110xxxxx lead byte and the low six into a
    // 10xxxxxx continuation byte.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

std::string byteLevelSymbol(unsigned char byte) {
  const auto printable = [](unsigned b) {
    return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
  };
  if (printable(byte)) return utf8(byte);
  char32_t substitute = 0x100;
  // Counts the non-printable bytes below this one, so non-printable bytes get consecutive code
  // points from U+0100 in byte order. For the space 0x20, all 32 bytes below it are non-printable,
  // giving U+0120, which utf8 writes as C4 A0.
  for (unsigned b = 0; b < byte; ++b) substitute += !printable(b);
  return utf8(substitute);
}

int FixtureTokenizer::specialId(const std::string& token) const {
  // Linear search. An unknown token throws invalid_argument; a found one gets the id of its
  // position.
  const auto found = std::find(specialTokens.begin(), specialTokens.end(), token);
  if (found == specialTokens.end()) throw std::invalid_argument("no special token " + token);
  return specialId(static_cast<std::size_t>(found - specialTokens.begin()));
}

nlohmann::json FixtureTokenizer::json() const {
  nlohmann::json vocabulary = nlohmann::json::object();
  // Byte symbols come first with id equal to the byte value, so every byte of any text has a
  // token.
  for (unsigned byte = 0; byte < 256; ++byte) {
    vocabulary[byteLevelSymbol(static_cast<unsigned char>(byte))] = byte;
  }
  nlohmann::json mergeList = nlohmann::json::array();
  for (std::size_t i = 0; i < merges.size(); ++i) {
    const auto& [left, right] = merges[i];
    // A merge's result text becomes a vocabulary key with id 256 plus its index; in the
    // Whisper-like fixture "Ġh" gets 256 and "Ġworld" 268.
    vocabulary[left + right] = mergedId(i);
    // Writes each merge either as a two-element array or as one space-joined string, so both
    // spellings can be tested.
    mergeList.push_back(mergesAsPairs ? nlohmann::json::array({left, right})
                                      : nlohmann::json(left + " " + right));
  }
  nlohmann::json added = nlohmann::json::array();
  for (std::size_t i = 0; i < specialTokens.size(); ++i) {
    // Only "<|endoftext|>" also goes into the vocabulary, with the same id it has as an added
    // token.
    if (specialTokens[i] == "<|endoftext|>") vocabulary[specialTokens[i]] = specialId(i);
    added.push_back({{"id", specialId(i)},
                     {"content", specialTokens[i]},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", false},
                     {"special", true}});
  }
  return {{"version", "1.0"},
          {"added_tokens", added},
          {"normalizer", nullptr},
          {"pre_tokenizer",
           {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}}},
          {"decoder", {{"type", "ByteLevel"}}},
          {"model",
           {{"type", "BPE"}, {"dropout", nullptr}, {"vocab", vocabulary}, {"merges", mergeList}}}};
}

void FixtureTokenizer::writeTo(const std::filesystem::path& file) const {
  // Writes the compact dump, replacing any file already there.
  std::ofstream(file) << json().dump();
}

FixtureTokenizer whisperLikeFixture() {
  const std::string space = "\xC4\xA0";  // "Ġ"
  FixtureTokenizer fixture;
  fixture.merges = {
      {space, "h"},              // 256 "Ġh"
      {"e", "l"},                // 257 "el"
      {"el", "l"},               // 258 "ell"
      {space + "h", "ell"},      // 259 "Ġhell"
      {space + "hell", "o"},     // 260 "Ġhello"
      {"h", "e"},                // 261 "he": ranked after "el", so "hello" never uses it
      {"\xC3\x83", "\xC2\xA9"},  // 262 "Ã©": the bytes of "é"
      {"'", "s"},                // 263 "'s"
      {space, "w"},              // 264 "Ġw"
      {"o", "r"},                // 265 "or"
      {space + "w", "or"},       // 266 "Ġwor"
      {"l", "d"},                // 267 "ld"
      {space + "wor", "ld"},     // 268 "Ġworld"
  };
  // After the 13 merges, the special ids run from 269 ("<|endoftext|>") to 274 ("<|0.00|>").
  fixture.specialTokens = {"<|endoftext|>",  "<|startoftranscript|>", "<|en|>",
                           "<|transcribe|>", "<|notimestamps|>",      "<|0.00|>"};
  return fixture;
}

}  // namespace hushscribe::tokenizer::testing
