#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/model_builders/layer_factory.h"

namespace hushscribe::model_builders {

// The dimensions of a Whisper model set.
struct WhisperShape {
  std::int64_t windowSamples = 480000;  // 30 s at 16 kHz
  std::int64_t melCount = 80;
  std::int64_t width = 512;
  std::int64_t heads = 8;
  std::int64_t encoderLayers = 6;
  std::int64_t decoderLayers = 6;
  std::int64_t vocabulary = 51865;
  std::int64_t textContext = 448;  // learned decoder positions
  std::int64_t cacheLength = 224;  // key/value cache positions
  std::int64_t prefillLength = 3;  // start of transcript, language, task
  std::int64_t firstLanguageToken = 50259;
  std::int64_t languageCount = 100;

  // "tiny", "base", "small", "large-v3" or "test"; throws std::invalid_argument otherwise.
  static WhisperShape named(const std::string& size);

  std::int64_t melFrames() const { return windowSamples / 160; }
  std::int64_t encoderFrames() const { return melFrames() / 2; }
  std::int64_t cacheWidth() const { return width * decoderLayers; }
};

// Writes "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc" and
// "TextDecoderContextPrefill.mlmodelc" into `folder` (created), weights drawn from `seed`.
void writeWhisperModels(const std::filesystem::path& folder, const WhisperShape& shape,
                        Precision precision, std::uint64_t seed);

void writeWhisperMelSpectrogram(const std::filesystem::path& modelFolder,
                                const WhisperShape& shape);
void writeWhisperAudioEncoder(const std::filesystem::path& modelFolder, const WhisperShape& shape,
                              Precision precision, std::uint64_t seed);
void writeWhisperTextDecoder(const std::filesystem::path& modelFolder, const WhisperShape& shape,
                             Precision precision, std::uint64_t seed);
void writeWhisperPrefill(const std::filesystem::path& modelFolder, const WhisperShape& shape,
                         std::uint64_t seed);

}  // namespace hushscribe::model_builders
