#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/import/whisper_checkpoint_config.h"
#include "tools/model_builders/layer_factory.h"

namespace hushscribe::checkpoint_import {

// The prefill model's tables, computed by running the imported decoder on the prompt
// [start of transcript, language, task] of every language and task, one token per step as the
// engine decodes, and collecting the keys and values it writes into its cache. The decoder's
// caches depend on the audio through cross-attention, and the prefill model is given none: the
// prompts are run over the encoder output of a silent window.
class WhisperPrefillTables : public model_builders::WeightSource {
 public:
  // `models` holds the imported "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc" and
  // "TextDecoder.mlmodelc"; `progress` hears of every finished language.
  WhisperPrefillTables(const std::filesystem::path& models,
                       const model_builders::WhisperShape& shape, const WhisperPromptTokens& prompt,
                       const std::function<void(std::int64_t done, std::int64_t all)>& progress);

  // "key_table" and "value_table", as writeWhisperPrefill reads them.
  std::vector<float> weights(const std::string& name, const runtime::Shape& shape,
                             model_builders::Draw) override;
  std::vector<float> fixed(const std::string&, const runtime::Shape&,
                           std::vector<float> computed) override {
    return computed;
  }

 private:
  std::vector<float> keys_, values_;
};

}  // namespace hushscribe::checkpoint_import
