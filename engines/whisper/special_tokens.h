#pragma once

#include "engines/common/tokenizer/bpe_tokenizer.h"

namespace hushscribe::whisper {

using TokenId = tokenizer::BpeTokenizer::TokenId;

// The ids of the tokens the decoder steers by. Each is the tokenizer's id for the token's text;
// the fixed id of the standard vocabularies stands in when the tokenizer does not know the text.
// Ids from specialTokenBegin on are special; ids from timeTokenBegin on are timestamps, one per
// 0.02 s.
struct SpecialTokens {
  TokenId endToken = 50257;                // "<|endoftext|>"
  TokenId englishToken = 50259;            // "<|en|>"
  TokenId noSpeechToken = 50362;           // "<|nospeech|>"
  TokenId noTimestampsToken = 50363;       // "<|notimestamps|>"
  TokenId specialTokenBegin = 50257;       // "<|endoftext|>"
  TokenId startOfPreviousToken = 50361;    // "<|startofprev|>"
  TokenId startOfTranscriptToken = 50258;  // "<|startoftranscript|>"
  TokenId timeTokenBegin = 50364;          // "<|0.00|>"
  TokenId transcribeToken = 50359;         // "<|transcribe|>"
  TokenId translateToken = 50358;          // "<|translate|>"
  TokenId whitespaceToken = 220;           // " "

  static SpecialTokens lookUp(const tokenizer::BpeTokenizer& tokenizer);

  bool operator==(const SpecialTokens&) const = default;
};

}  // namespace hushscribe::whisper
