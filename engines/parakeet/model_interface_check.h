#pragma once

#include "engines/parakeet/asr_models.h"

namespace hushscribe::parakeet {

// Checks once, at load, that the four models declare what the engine feeds them and reads from
// them: every declared input is one the engine provides, with its type and shape, and every
// output it reads is there with the type and the dimensions it indexes by (the version's encoder
// width and decoder state). A model set of another make fails here with
// AsrModelsError::loadingFailed naming the model, the feature, what it is and what was expected,
// rather than at the first transcription or in memory it does not own.
void checkModelInterfaces(const AsrModels& models);

}  // namespace hushscribe::parakeet
