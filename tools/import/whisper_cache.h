#pragma once

#include <filesystem>
#include <string>

#include "tools/model_builders/whisper_models.h"

namespace hushscribe::checkpoint_import {

// Where the program's Whisper engine looks for its models, so that an import can be put there.
// The engine asks its model store for the sizes "tiny", "base", "small" and "large-v3"; the store
// finds each as a folder of the repository "Corvanta/sotterra-coreml" below its download base, and
// the tokenizer beside the models.

// The size a checkpoint of this shape is, judged by width, layers, mel bins and vocabulary; a
// std::runtime_error saying so for any other (English-only, medium, a test size).
std::string whisperCacheSize(const model_builders::WhisperShape& shape);

// The folder the engine's model store resolves `size` to: $XDG_DATA_HOME/Sotterra/models/
// Corvanta/sotterra-coreml/openai_whisper-<size>.
std::filesystem::path whisperCacheFolder(const std::string& size);

}  // namespace hushscribe::checkpoint_import
