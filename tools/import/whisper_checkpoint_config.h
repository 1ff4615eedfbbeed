#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tools/model_builders/whisper_models.h"

namespace hushscribe::checkpoint_import {

// The tokens of the task and language prompt that a multilingual checkpoint's prefill table
// starts every transcription with.
struct WhisperPromptTokens {
  std::int64_t startOfTranscript = 0;
  std::int64_t transcribe = 0;
  std::int64_t translate = 0;
  std::int64_t firstLanguage = 0;  // the language tokens' ids span firstLanguage …
  std::int64_t lastLanguage = 0;   // … lastLanguage
};

// What a Whisper checkpoint folder of the transformers layout says about its model:
// "config.json" gives the dimensions, "generation_config.json" the prompt tokens and the
// alignment heads, "preprocessor_config.json" (when present) must describe the front end the
// models compute. Any missing or unusable value is a std::runtime_error naming the file and key.
struct WhisperCheckpointConfig {
  static constexpr const char* kConfigFile = "config.json";
  static constexpr const char* kGenerationConfigFile = "generation_config.json";
  static constexpr const char* kPreprocessorConfigFile = "preprocessor_config.json";

  static WhisperCheckpointConfig read(const std::filesystem::path& folder);

  model_builders::WhisperShape shape;
  // Absent for a checkpoint without languages and tasks (English only): no prefill model.
  std::optional<WhisperPromptTokens> prompt;
};

}  // namespace hushscribe::checkpoint_import
