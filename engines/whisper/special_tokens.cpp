/*
 * Builds a SpecialTokens by asking the tokenizer for each token's id by its text, keeping the
 * struct's default id for any text the tokenizer does not know.
 */
#include "engines/whisper/special_tokens.h"

#include <string_view>

namespace hushscribe::whisper {

SpecialTokens SpecialTokens::lookUp(const tokenizer::BpeTokenizer& tokenizer) {
  const auto idOf = [&](std::string_view text, TokenId fixedId) {
    return tokenizer.tokenToId(text).value_or(fixedId);
  };
  const SpecialTokens fixed;
  // specialTokenBegin is looked up by the same text and has the same fixed id as endToken, so the
  // two always come out equal.
  return {
      .endToken = idOf("<|endoftext|>", fixed.endToken),
      .englishToken = idOf("<|en|>", fixed.englishToken),
      .noSpeechToken = idOf("<|nospeech|>", fixed.noSpeechToken),
      .noTimestampsToken = idOf("<|notimestamps|>", fixed.noTimestampsToken),
      .specialTokenBegin = idOf("<|endoftext|>", fixed.specialTokenBegin),
      .startOfPreviousToken = idOf("<|startofprev|>", fixed.startOfPreviousToken),
      .startOfTranscriptToken = idOf("<|startoftranscript|>", fixed.startOfTranscriptToken),
      .timeTokenBegin = idOf("<|0.00|>", fixed.timeTokenBegin),
      .transcribeToken = idOf("<|transcribe|>", fixed.transcribeToken),
      .translateToken = idOf("<|translate|>", fixed.translateToken),
      .whitespaceToken = idOf(" ", fixed.whitespaceToken),
  };
}

}  // namespace hushscribe::whisper
