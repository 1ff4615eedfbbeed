#pragma once

#include <string_view>
#include <vector>

namespace hushscribe::tokenizer {

// Splits text into the pieces byte-level BPE merges separately, as the pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// finds them: English contractions, runs of letters, of numbers and of other characters (each
// taking one leading space along), and white space (whose last character joins the next piece
// when one follows). The pieces cover the text exactly, in order; bytes that are not valid UTF-8
// count as "other" characters.
std::vector<std::string_view> splitIntoPieces(std::string_view text);

}  // namespace hushscribe::tokenizer
