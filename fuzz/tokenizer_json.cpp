// A "tokenizer.json": parsed, made into the byte-level BPE tokenizer, which then encodes a
// sentence with spaces, digits, punctuation and non-Latin letters and decodes every token id.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engines/common/tokenizer/bpe_tokenizer.h"
#include "engines/common/tokenizer/byte_level_bpe_tokenizer.h"
#include "engines/common/tokenizer/tokenizer_definition.h"

using namespace hushscribe::tokenizer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const ByteLevelBpeTokenizer tokenizer(
        parseTokenizerDefinition({reinterpret_cast<const char*>(data), size}));
    tokenizer.decode(tokenizer.encode(" Hello, world! It's 2024 <|en|> naïve Ωμέγα 日本語\n"));
    std::vector<BpeTokenizer::TokenId> every(tokenizer.vocabularySize());
    for (std::size_t id = 0; id < every.size(); ++id) {
      every[id] = static_cast<BpeTokenizer::TokenId>(id);
    }
    tokenizer.decode(every);
  } catch (const TokenizerError&) {
  }
  return 0;
}
