#pragma once

#include <memory>
#include <vector>

#include "engines/common/outcome.h"
#include "engines/whisper/transcription_result.h"
#include "engines/whisper/vad_audio_chunker.h"

namespace hushscribe::whisper {

// The results of chunks transcribed on their own, moved to the timeline of the recording they
// were cut from: each segment's seek, start and end and each word's times move by the chunk's
// offset, and each result's seekTime is that offset in seconds. A failed chunk is logged and
// left out. Answers and chunks pair up by position.
std::vector<std::shared_ptr<TranscriptionResult>> updateSeekOffsetsForResults(
    const std::vector<Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks);

}  // namespace hushscribe::whisper
