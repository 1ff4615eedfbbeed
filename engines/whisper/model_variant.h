#pragma once

#include <cstdint>
#include <string>

namespace hushscribe::whisper {

// The Whisper model sizes, English-only and multilingual.
enum class ModelVariant {
  tiny,
  tinyEn,
  base,
  baseEn,
  small,
  smallEn,
  medium,
  mediumEn,
  large,
  largev2,
  largev3,
};

// The size name ("tiny.en", "large-v3").
std::string description(ModelVariant variant);
// The hub repository whose tokenizer files the variant uses ("openai/whisper-tiny.en").
std::string tokenizerRepository(ModelVariant variant);

// Whether a decoder with this vocabulary size speaks more than English.
bool isMultilingualVocabulary(std::int64_t vocabularySize);

// The size of loaded models, told by the decoder's vocabulary size and the encoder's width: 51864
// is the English-only vocabulary, 51865 the multilingual one and 51866 that of large-v3; widths
// 384, 512, 768, 1024 and 1280 are tiny, base, small, medium and large. Anything unrecognised is
// taken for base (an unknown vocabulary is logged as an error).
ModelVariant detectModelVariant(std::int64_t vocabularySize, std::int64_t encoderWidth);

}  // namespace hushscribe::whisper
