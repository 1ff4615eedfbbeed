#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "engines/whisper/whisper_tokenizer_wrapper.h"
#include "tests/engines/whisper/map_tokenizer.h"

namespace hushscribe::whisper {

// A 64-token vocabulary laid out as Whisper's, for decoders whose scores a test writes down:
// words "a" to "j" (0 to 9), a blank (10), the special tokens from 20 and timestamps from 31.
namespace scripted {
constexpr TokenId kBlank = 10;
constexpr TokenId kEnd = 20;
constexpr TokenId kStart = 21;
constexpr TokenId kEnglish = 22;
constexpr TokenId kGerman = 23;
constexpr TokenId kJavanese = 24;
constexpr TokenId kTranslate = 26;
constexpr TokenId kTranscribe = 27;
constexpr TokenId kStartOfPrevious = 28;
constexpr TokenId kNoTimestamps = 30;
constexpr TokenId kTime0 = 31;  // "<|0.00|>"; kTime0 + n stands for n × 0.02 s
constexpr std::int64_t kVocabulary = 64;

inline std::shared_ptr<const WhisperTokenizerWrapper> tokenizer(bool withLanguages = true) {
  std::map<TokenId, std::string> texts;
  for (TokenId id = 0; id < 10; ++id) texts[id] = std::string(1, static_cast<char>('a' + id));
  texts[kBlank] = " ";
  texts[kEnd] = "<|endoftext|>";
  texts[kStart] = "<|startoftranscript|>";
  if (withLanguages) {
    texts[kEnglish] = "<|en|>";
    texts[kGerman] = "<|de|>";
    texts[kJavanese] = "<|jw|>";
  }
  texts[kTranslate] = "<|translate|>";
  texts[kTranscribe] = "<|transcribe|>";
  texts[kStartOfPrevious] = "<|startofprev|>";
  texts[29] = "<|nospeech|>";
  texts[kNoTimestamps] = "<|notimestamps|>";
  for (TokenId id = kTime0; id < kVocabulary; ++id) {
    char time[16];
    std::snprintf(time, sizeof time, "<|%.2f|>", (id - kTime0) * 0.02);
    texts[id] = time;
  }
  return std::make_shared<WhisperTokenizerWrapper>(std::make_shared<MapTokenizer>(texts), "");
}
}  // namespace scripted

}  // namespace hushscribe::whisper
