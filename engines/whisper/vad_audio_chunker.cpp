/*
 * Cuts a sample array into chunks for separate transcription, one seek clip at a time. When a
 * clip's remainder is longer than one chunk, the chunk ends at the middle of the longest silence
 * in the second half of its window.
 */
#include "engines/whisper/vad_audio_chunker.h"

#include <algorithm>

#include "engines/whisper/audio_processor.h"
#include "engines/whisper/energy_vad.h"
#include "engines/whisper/seek_clips.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {

VADAudioChunker::VADAudioChunker(int windowPadding,
                                 std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding),
      vad_(vad ? std::move(vad) : std::make_shared<const EnergyVAD>()) {}

std::vector<AudioChunk> VADAudioChunker::chunkAll(std::span<const float> audioArray,
                                                  int maxChunkLength,
                                                  std::span<const float> clipTimestamps) const {
  const auto sampleCount = static_cast<int>(audioArray.size());
  // Audio shorter than one chunk comes back whole at offset 0, and the clip timestamps are not
  // consulted.
  if (sampleCount < maxChunkLength) {
    return {AudioChunk{0, {audioArray.begin(), audioArray.end()}}};
  }
  std::vector<AudioChunk> chunks;
  for (const auto& [clipStart, clipEnd] : seekClipRanges(sampleCount, clipTimestamps)) {
    // Timestamps come from the caller: a clip may reach before or past the samples. One that
    // starts past them is an error; otherwise the samples bound it.
    int seek = std::max(0, clipStart);
    const int end = std::min(clipEnd, sampleCount);
    if (seek >= sampleCount && seek < clipEnd - windowPadding_) {
      throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
    }
    while (seek < end - windowPadding_) {
      int chunkEnd = end;
      // Only a remainder longer than maxChunkLength is split. For example, seek 0, maxChunkLength
      // 480000 and end 1000000 search [240000, 480000) for silence.
      if (seek + maxChunkLength < end) {
        chunkEnd = splitOnMiddleOfLongestSilence(audioArray, seek,
                                                 std::min(seek + maxChunkLength, sampleCount));
      }
      // A split point that does not move past seek ends the clip, so the loop cannot spin without
      // progress.
      if (seek >= chunkEnd) break;
      Logging::debug("Found chunk from {:.2f} to {:.2f}", static_cast<double>(seek) / kSampleRate,
                     static_cast<double>(chunkEnd) / kSampleRate);
      chunks.push_back(
          AudioChunk{seek, {audioArray.begin() + seek, audioArray.begin() + chunkEnd}});
      seek = chunkEnd;
    }
  }
  return chunks;
}

int VADAudioChunker::splitOnMiddleOfLongestSilence(std::span<const float> audioArray,
                                                   int startIndex, int endIndex) const {
  const int middle = startIndex + (endIndex - startIndex) / 2;
  const auto activity = vad_->voiceActivity(audioArray.subspan(
      static_cast<std::size_t>(middle), static_cast<std::size_t>(endIndex - middle)));
  const auto silence = VoiceActivityDetector::findLongestSilence(activity);
  if (!silence) return endIndex;
  const auto [first, afterLast] = *silence;
  // The centre frame of the silence becomes a sample offset from middle: frames 10 to 14 of 1600
  // samples give frame 12, which is sample 19200 past middle.
  return middle + vad_->voiceActivityIndexToAudioSampleIndex(first + (afterLast - first) / 2);
}

}  // namespace hushscribe::whisper
