/*
 * Builds the wrapper once, looking up the special tokens and language token ids ahead of time so
 * decoding steps only read them.
 */
#include "engines/whisper/whisper_tokenizer_wrapper.h"

#include <utility>

#include "engines/whisper/whisper_languages.h"

namespace hushscribe::whisper {

WhisperTokenizerWrapper::WhisperTokenizerWrapper(
    std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer, std::filesystem::path tokenizerFolder)
    : tokenizer_(std::move(tokenizer)),
      tokenizerFolder_(std::move(tokenizerFolder)),
      specialTokens_(SpecialTokens::lookUp(*tokenizer_)) {
  for (const auto& code : whisperLanguageCodes()) {
    if (const auto id = tokenizer_->tokenToId("<|" + code + "|>")) allLanguageTokens_.insert(*id);
  }
}

}  // namespace hushscribe::whisper
