/*
 * Imports a Whisper checkpoint into the engine's model folder. It first validates the input: the
 * configuration, the tokenizer, the tensor file and the tied output projection, all before
 * anything is written. It then builds the models inside a staged folder: the mel front end, then
 * the encoder and decoder from the checkpoint's weights. A multilingual checkpoint also gets a
 * prefill model, whose tables come from running the models just written. Tokenizer and
 * configuration files are copied last, and only then is the staged folder committed.
 */
#include "tools/import/whisper_import.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tools/import/safetensors_weights.h"
#include "tools/import/staged_folder.h"
#include "tools/import/whisper_checkpoint_config.h"
#include "tools/import/whisper_prefill.h"

namespace hushscribe::checkpoint_import {
namespace {

namespace fs = std::filesystem;
using model_builders::WhisperShape;

// Required for every import: it is checked before any model is built and always copied.
constexpr const char* kTokenizerFile = "tokenizer.json";
// Copied beside the models when the checkpoint has them: the tokenizer's settings and the
// configuration the models were made from.
constexpr const char* kOptionalFiles[] = {"tokenizer_config.json", "special_tokens_map.json",
                                          WhisperCheckpointConfig::kConfigFile,
                                          WhisperCheckpointConfig::kGenerationConfigFile,
                                          WhisperCheckpointConfig::kPreprocessorConfigFile};

void checkTokenizer(const fs::path& file) {
  std::ifstream stream(file);
  if (!stream) throw std::runtime_error("Missing " + file.string());
  // Parsing with exceptions off turns malformed JSON into a discarded value, which is not an
  // object. Broken JSON therefore gets the same "Unusable" error as valid JSON lacking "model".
  const auto tokenizer = nlohmann::json::parse(stream, nullptr, false);
  if (!tokenizer.is_object() || !tokenizer.contains("model")) {
    throw std::runtime_error("Unusable " + file.string() + ": it is no tokenizer description");
  }
}

// The output projection is the token embedding; a checkpoint that stores it apart must store
// the same values.
void checkTiedProjection(SafetensorsCheckpoint& checkpoint, const WhisperShape& s) {
  const runtime::Shape shape{s.vocabulary, s.width};
  // When the checkpoint has no separate projection there is nothing to compare. When it has one,
  // every float must equal the embedding's.
  const auto* projection = checkpoint.takeIfPresent("proj_out.weight", shape);
  if (projection && projection->toFloats() !=
                        checkpoint.take("model.decoder.embed_tokens.weight", shape).toFloats()) {
    throw std::runtime_error(
        "Tensor \"proj_out.weight\" differs from \"model.decoder.embed_tokens.weight\": the "
        "output projection must be the token embedding");
  }
}

}  // namespace

void importWhisperCheckpoint(const fs::path& checkpointFolder, const fs::path& destination,
                             const WhisperImportOptions& options) {
  // Progress lines are dropped when no callback is set.
  const auto say = [&](const std::string& line) {
    if (options.progress) options.progress(line);
  };
  say("Reading " + checkpointFolder.string());
  const auto config = WhisperCheckpointConfig::read(checkpointFolder);
  const auto& s = config.shape;
  checkTokenizer(checkpointFolder / kTokenizerFile);
  auto checkpoint = SafetensorsCheckpoint::open(checkpointFolder);
  checkTiedProjection(checkpoint, s);

  // symlink_status makes a dangling symlink at the destination count as existing too.
  if (!options.replaceExisting && fs::exists(fs::symlink_status(destination))) {
    throw std::runtime_error(destination.string() + " already exists");
  }
  import::StagedFolder folder(fs::absolute(destination));
  const auto& out = folder.path();
  say("Writing MelSpectrogram");
  model_builders::writeWhisperMelSpectrogram(out / "MelSpectrogram.mlmodelc", s);
  // One weight supply serves both the encoder and the decoder builder.
  SafetensorsWeights weights(checkpoint);
  say("Writing AudioEncoder");
  model_builders::writeWhisperAudioEncoder(out / "AudioEncoder.mlmodelc", s, options.precision,
                                           model_builders::WeightSupply::from(weights));
  say("Writing TextDecoder");
  model_builders::writeWhisperTextDecoder(out / "TextDecoder.mlmodelc", s, options.precision,
                                          model_builders::WeightSupply::from(weights));
  // Runs after both models that read checkpoint tensors are written, and before the costly prefill
  // computation.
  checkpoint.checkAllTaken();
  if (config.prompt) {
    say("Computing the prompt cache of " + std::to_string(s.languageCount) + " languages");
    // The tables load the models just written under `out`, so this must follow those writes.
    // Progress is reported at every tenth language and the last; with 99 languages that is 10, 20,
    // …, 90, 99.
    WhisperPrefillTables tables(out, s, *config.prompt, [&](std::int64_t done, std::int64_t all) {
      if (done % 10 == 0 || done == all) {
        say("  " + std::to_string(done) + " of " + std::to_string(all) + " languages");
      }
    });
    say("Writing TextDecoderContextPrefill");
    model_builders::writeWhisperPrefill(out / "TextDecoderContextPrefill.mlmodelc", s,
                                        model_builders::WeightSupply::from(tables));
  }
  // The optional files are copied only when the checkpoint has them.
  fs::copy_file(checkpointFolder / kTokenizerFile, out / kTokenizerFile);
  for (const char* name : kOptionalFiles) {
    if (fs::exists(checkpointFolder / name)) fs::copy_file(checkpointFolder / name, out / name);
  }
  // A throw anywhere above skips this commit.
  folder.commit();
  say("Wrote " + destination.string());
}

}  // namespace hushscribe::checkpoint_import
