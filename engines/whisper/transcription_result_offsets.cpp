/*
 * Shifts each chunk's transcription results from chunk-relative time to the recording's time and
 * gathers them into one list, in chunk order.
 */
#include "engines/whisper/transcription_result_offsets.h"

#include <algorithm>

#include "engines/whisper/audio_processor.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {

std::vector<std::shared_ptr<TranscriptionResult>> updateSeekOffsetsForResults(
    const std::vector<Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks) {
  std::vector<std::shared_ptr<TranscriptionResult>> results;
  // Answers and chunks are paired by index, and extras on the longer side are ignored.
  const std::size_t count = std::min(chunkedResults.size(), audioChunks.size());
  for (std::size_t index = 0; index < count; ++index) {
    const auto& answer = chunkedResults[index];
    if (!answer.ok()) {
      Logging::debug("Error transcribing chunk {}: {}", index, answer.errorDescription());
      continue;
    }
    const int offset = audioChunks[index].seekOffsetIndex;
    // The chunk's start sample becomes seconds by dividing by kSampleRate, while seek stays in
    // samples.
    const float seconds = static_cast<float>(offset) / kSampleRate;
    for (const auto& result : answer.value()) {
      // The results are shared pointers, so the shift changes the same objects the input vector
      // holds.
      result->updateSegments([&](std::vector<TranscriptionSegment>& segments) {
        for (auto& segment : segments) {
          segment.seek += offset;
          segment.start += seconds;
          segment.end += seconds;
          if (!segment.words) continue;
          for (auto& word : *segment.words) {
            word.start += seconds;
            word.end += seconds;
          }
        }
      });
      result->setSeekTime(seconds);
      results.push_back(result);
    }
  }
  return results;
}

}  // namespace hushscribe::whisper
