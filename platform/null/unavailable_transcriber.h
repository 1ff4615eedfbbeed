#pragma once

#include <memory>

#include "transcription/transcriber.h"

namespace hushscribe {

// The transcriber of a model whose engine is not part of this build: preparing and transcribing
// both fail with "No speech engine is available in this build".
std::shared_ptr<Transcriber> makeUnavailableTranscriber();

}  // namespace hushscribe
