#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/model_builders/layer_factory.h"
#include "tools/model_builders/weight_source.h"

namespace hushscribe::model_builders {

// The dimensions of a Whisper model set.
struct WhisperShape {
  std::int64_t windowSamples = 480000;  // 30 s at 16 kHz
  std::int64_t melCount = 80;
  std::int64_t width = 512;
  std::int64_t heads = 8;
  std::int64_t feedForward = 2048;  // hidden width of the feed-forward blocks
  std::int64_t encoderLayers = 6;
  std::int64_t decoderLayers = 6;
  std::int64_t vocabulary = 51865;
  std::int64_t textContext = 448;  // learned decoder positions
  std::int64_t cacheLength = 224;  // key/value cache positions
  std::int64_t prefillLength = 3;  // start of transcript, language, task
  std::int64_t firstLanguageToken = 50259;
  std::int64_t languageCount = 100;
  // (decoder layer, head) pairs whose cross-attention follows the words in time; with any, the
  // decoder also gives their mean attention weights as "alignment_heads_weights".
  std::vector<std::pair<std::int64_t, std::int64_t>> alignmentHeads;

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

// The models one by one. Weights from a source are asked for by the names of the public
// checkpoints ("model.encoder.conv1.weight", "model.decoder.layers.0.encoder_attn.q_proj.weight",
// …); the prefill model's are its "key_table" and "value_table" [2 × languageCount,
// cacheWidth × prefillLength]: per task (transcribe, translate) and language, the cache columns
// of the prompt's positions, row by row.
void writeWhisperMelSpectrogram(const std::filesystem::path& modelFolder,
                                const WhisperShape& shape);
void writeWhisperAudioEncoder(const std::filesystem::path& modelFolder, const WhisperShape& shape,
                              Precision precision, const WeightSupply& weights);
void writeWhisperTextDecoder(const std::filesystem::path& modelFolder, const WhisperShape& shape,
                             Precision precision, const WeightSupply& weights);
void writeWhisperPrefill(const std::filesystem::path& modelFolder, const WhisperShape& shape,
                         const WeightSupply& weights);

}  // namespace hushscribe::model_builders
