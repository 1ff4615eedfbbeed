/*
 * Builds, on first use, a two-way table between the 256 bytes and the characters that spell them,
 * and uses it to turn byte-level token text back into bytes.
 */
#include "engines/common/tokenizer/byte_alphabet.h"

#include <array>
#include <unordered_map>

#include "engines/common/tokenizer/utf8.h"

namespace hushscribe::tokenizer {
namespace {

bool standsForItself(unsigned byte) {
  return (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
}

struct ByteAlphabet {
  std::array<std::string, 256> symbols;
  std::unordered_map<char32_t, unsigned char> bytes;

  ByteAlphabet() {
    char32_t nextSubstitute = 0x100;
    for (unsigned byte = 0; byte < 256; ++byte) {
      // Substitutes are handed out in byte order from U+0100, so byte 0 gets U+0100 and a space
      // (0x20, the 33rd byte that does not stand for itself) gets U+0120.
      const char32_t symbol = standsForItself(byte) ? byte : nextSubstitute++;
      appendUtf8(symbols[byte], symbol);
      bytes.emplace(symbol, static_cast<unsigned char>(byte));
    }
  }
};

const ByteAlphabet& alphabet() {
  static const ByteAlphabet instance;
  return instance;
}

}  // namespace

const std::string& byteSymbol(unsigned char byte) { return alphabet().symbols[byte]; }

std::string bytesOfSymbols(std::string_view symbols) {
  const auto& bytes = alphabet().bytes;
  std::string out;
  out.reserve(symbols.size());
  for (std::size_t i = 0; i < symbols.size();) {
    const Utf8Unit unit = utf8UnitAt(symbols, i);
    // A sequence that is invalid or spells no byte is copied unchanged, unit.length bytes at a
    // time.
    const auto byte = unit.valid ? bytes.find(unit.codePoint) : bytes.end();
    if (byte != bytes.end()) {
      out.push_back(static_cast<char>(byte->second));
    } else {
      out.append(symbols.substr(i, unit.length));
    }
    i += unit.length;
  }
  return out;
}

}  // namespace hushscribe::tokenizer
