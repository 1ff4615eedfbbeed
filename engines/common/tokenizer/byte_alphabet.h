#pragma once

#include <string>
#include <string_view>

namespace hushscribe::tokenizer {

// Byte-level BPE spells every byte as one printable character, so that a vocabulary of text
// covers arbitrary bytes: the printable Latin-1 bytes stand for themselves, the other 68 bytes
// (controls, space, soft hyphen...) for U+0100 onwards in byte order. A space is "Ġ" (U+0120).

// The UTF-8 text of the character that spells `byte`.
const std::string& byteSymbol(unsigned char byte);

// The bytes a byte-level token text spells. A character that spells no byte (a vocabulary
// entry outside the alphabet) stands for its own UTF-8 bytes.
std::string bytesOfSymbols(std::string_view symbols);

}  // namespace hushscribe::tokenizer
