#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engines/whisper/model_variant.h"
#include "engines/whisper/whisper_model_store.h"
#include "engines/whisper/whisper_tokenizer_wrapper.h"

namespace hushscribe::whisper {

// Where a tokenizer is looked for and where it is downloaded to.
struct TokenizerSearch {
  // Where tokenizers are stored; absent: the store's default download base.
  std::optional<std::filesystem::path> tokenizerFolder{};
  // The engine's model folder, which may hold the tokenizer too.
  std::optional<std::filesystem::path> modelFolder{};
  // The hub the tokenizer is downloaded from when no local copy serves.
  const WhisperModelStore& store;
};

// The folders that may hold the tokenizer of `repository`, in the order they are tried: the hub
// client's copy below the tokenizer folder, the tokenizer folder itself, the model folder and the
// hub client's copy below the model folder.
std::vector<std::filesystem::path> tokenizerCandidateFolders(const std::string& repository,
                                                             const TokenizerSearch& search);

// The variant's tokenizer from the first candidate folder holding a "tokenizer.json" that loads,
// else downloaded into the hub client's copy below the tokenizer folder. Throws the hub client's
// errors and tokenizer::TokenizerError when the downloaded tokenizer cannot be read either.
std::shared_ptr<const WhisperTokenizerWrapper> loadWhisperTokenizer(ModelVariant variant,
                                                                    const TokenizerSearch& search);

}  // namespace hushscribe::whisper
