#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engines/whisper/voice_activity_detector.h"

namespace hushscribe::whisper {

struct AudioChunk {
  int seekOffsetIndex = 0;  // where the chunk starts in the full sample array
  std::vector<float> audioSamples;
};

// Cuts long recordings into chunks of at most one model window, preferring to cut in the middle
// of a silence.
class VADAudioChunker {
 public:
  // Without a detector, an EnergyVAD with its defaults (16 kHz, 0.1 s frames, threshold 0.02).
  explicit VADAudioChunker(int windowPadding = 16000,
                           std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

  int windowPadding() const { return windowPadding_; }
  const VoiceActivityDetector& vad() const { return *vad_; }

  // Chunks of every seek clip (see seekClipRanges) in order, clips bounded by the samples. A clip
  // stops yielding chunks when at most windowPadding samples of it remain. Throws
  // WhisperError::audioProcessingFailed when a clip starts past the samples.
  std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, int maxChunkLength,
                                   std::span<const float> clipTimestamps = {}) const;

  // The middle of the longest silence in the second half of [startIndex, endIndex); endIndex
  // when that half has no silence.
  int splitOnMiddleOfLongestSilence(std::span<const float> audioArray, int startIndex,
                                    int endIndex) const;

 private:
  int windowPadding_;
  std::shared_ptr<const VoiceActivityDetector> vad_;
};

}  // namespace hushscribe::whisper
