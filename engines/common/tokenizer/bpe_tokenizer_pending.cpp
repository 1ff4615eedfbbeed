// Stands in for the tokenizer's implementation until it is merged: every load fails.
#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::tokenizer {

std::shared_ptr<const BpeTokenizer> BpeTokenizer::loadFromFolder(const std::filesystem::path&) {
  throw TokenizerError("not built yet");
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::loadFromFile(const std::filesystem::path&) {
  throw TokenizerError("not built yet");
}

}  // namespace hushscribe::tokenizer
