#pragma once

#include <memory>
#include <vector>

#include "engines/whisper/decoding_options.h"
#include "engines/whisper/sotterra_config.h"
#include "engines/whisper/transcription_result.h"
#include "transcription/language_mode.h"
#include "transcription/model_choice.h"
#include "transcription/transcriber.h"

namespace hushscribe {

// What the Whisper transcriber asks of the engine, and what it makes of the answer.

// The engine for a model size: its model from the default repository, downloaded when missing,
// prewarmed and loaded; the engine's log off.
whisper::SotterraConfig whisperEngineConfig(WhisperModelChoice modelChoice);

// Greedy decoding with temperature fallback and no timestamps, in the chosen language, or with
// the language detected when the choice is Auto.
whisper::DecodingOptions whisperDecodingOptions(const LanguageMode& language);

// The results' texts joined by one space and trimmed at both ends, with the first result's
// language. Throws TranscriberError(emptyResult) when no text is left.
Transcript whisperTranscript(
    const std::vector<std::shared_ptr<whisper::TranscriptionResult>>& results);

}  // namespace hushscribe
