// The Parakeet model folder's "parakeet_vocab.json", read as the model loader reads it, and the
// transcript text made from every token it names.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engines/parakeet/asr_model_version.h"
#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/asr_models_error.h"
#include "engines/parakeet/transcript_text.h"
#include "fuzz/scratch_folder.h"

using namespace hushscribe;
using namespace hushscribe::parakeet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto folder = fuzzing::scratchFolder() / "parakeet";
  fuzzing::writeInput(folder / ModelNames::ASR::vocabularyFile, data, size);
  try {
    const auto vocabulary = AsrModels::loadVocabulary(folder, AsrModelVersion::v3);
    std::vector<EmittedToken> tokens;
    for (const auto& [id, text] : vocabulary) tokens.push_back({.id = id});
    textOf(tokens, vocabulary);
  } catch (const AsrModelsError&) {
  }
  return 0;
}
