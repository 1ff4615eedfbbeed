#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "engines/whisper/transcription_result.h"
#include "engines/whisper/whisper_tokenizer_wrapper.h"

namespace hushscribe::tools {

// The Whisper engine's results in the shape the Parakeet engine's result is printed in: the
// joined text, the mean token confidence, the audio's duration and the processing time in
// seconds, and one token timing per word token (its segment's times, as the transcription asks
// for no timestamps), with "engine" "whisper" and the language found.
nlohmann::json whisperTranscriptionJson(
    const std::vector<std::shared_ptr<whisper::TranscriptionResult>>& results,
    const whisper::WhisperTokenizerWrapper& tokenizer, double processingTime);

}  // namespace hushscribe::tools
