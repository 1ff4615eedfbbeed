#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace hushscribe::whisper {

// Splits samples into frames of frameLengthSamples and says which frames hold speech. Subclasses
// decide what counts as speech; the frame bookkeeping lives here. Holds only configuration.
class VoiceActivityDetector {
 public:
  // A run of frames [first, afterLast).
  using FrameRange = std::pair<int, int>;
  // Samples [start, end).
  using SampleRange = std::pair<int, int>;

  virtual ~VoiceActivityDetector() = default;

  int sampleRate() const { return sampleRate_; }
  int frameLengthSamples() const { return frameLengthSamples_; }
  int frameOverlapSamples() const { return frameOverlapSamples_; }

  // One flag per frame, the last frame possibly shorter: true where there is speech.
  virtual std::vector<bool> voiceActivity(std::span<const float> samples) const = 0;

  // Each run of frames with speech, as sample ranges clipped to the samples.
  std::vector<SampleRange> calculateActiveChunks(std::span<const float> samples) const;
  int voiceActivityIndexToAudioSampleIndex(int frameIndex) const;
  double voiceActivityIndexToSeconds(int frameIndex) const;
  // The longest run of frames without speech (the earliest of equally long ones); nothing when
  // every frame has speech.
  static std::optional<FrameRange> findLongestSilence(const std::vector<bool>& activity);

 protected:
  // Throws std::invalid_argument unless the frame length is at least one sample.
  VoiceActivityDetector(int sampleRate, int frameLengthSamples, int frameOverlapSamples);
  // Frame length and overlap in seconds, truncated to whole samples.
  VoiceActivityDetector(int sampleRate, double frameLengthSeconds, double frameOverlapSeconds);

 private:
  int sampleRate_;
  int frameLengthSamples_;
  int frameOverlapSamples_;
};

}  // namespace hushscribe::whisper
