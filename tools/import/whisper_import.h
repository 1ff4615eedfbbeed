#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tools/model_builders/layer_factory.h"

namespace hushscribe::checkpoint_import {

struct WhisperImportOptions {
  model_builders::Precision precision = model_builders::Precision::f16;
  // Hears what the import is doing, one line at a time.
  std::function<void(const std::string&)> progress;
  // Whether a folder already at the destination is replaced (the engine's cache) or kept and the
  // import refused (a folder the user named).
  bool replaceExisting = false;
};

// Turns a Whisper checkpoint folder of the transformers layout ("config.json",
// "generation_config.json", "model.safetensors" or its shards with their index, "tokenizer.json")
// into the model folder the engine loads: "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
// "TextDecoder.mlmodelc", for a multilingual checkpoint "TextDecoderContextPrefill.mlmodelc",
// and the tokenizer and configuration files beside them. Everything is written into a hidden
// folder beside `destination` that is renamed to it at the end, so `destination` appears only
// complete; on any failure (a std::runtime_error naming the file and, where there is one, the
// tensor) nothing is left. `destination` must not exist yet unless the options say to replace it.
void importWhisperCheckpoint(const std::filesystem::path& checkpoint,
                             const std::filesystem::path& destination,
                             const WhisperImportOptions& options);

}  // namespace hushscribe::checkpoint_import
