#pragma once

namespace hushscribe::whisper {

// The phases of one file transcription, as reported to the engine's state callback.
enum class TranscriptionState { convertingAudio, transcribing, finished };

}  // namespace hushscribe::whisper
