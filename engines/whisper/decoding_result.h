#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/runtime/multi_array.h"
#include "engines/whisper/decoding_fallback.h"
#include "engines/whisper/special_tokens.h"
#include "engines/whisper/transcription_timings.h"

namespace hushscribe::whisper {

// Key and value caches (and alignment weights) of a decoding, or of one decoder step's updates.
struct DecodingCache {
  std::optional<runtime::MultiArray> keyCache;
  std::optional<runtime::MultiArray> valueCache;
  std::optional<runtime::MultiArray> alignmentWeights;
};

// What one window's decoding (or language detection) found.
struct DecodingResult {
  std::string language;
  std::map<std::string, float> languageProbs;
  std::vector<TokenId> tokens;  // from the start of transcript through the end token
  std::vector<std::map<TokenId, float>> tokenLogProbs;  // one single-entry map per token
  std::string text;                                     // special tokens included
  float avgLogProb = 0;
  float noSpeechProb = 0;
  float temperature = 0;
  float compressionRatio = 0;
  std::optional<DecodingCache> cache;
  std::optional<TranscriptionTimings> timings;
  std::optional<DecodingFallback> fallback;
};

}  // namespace hushscribe::whisper
