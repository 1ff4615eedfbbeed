/*
 * Holds the frame bookkeeping shared by the voice activity detectors: subclasses supply one speech
 * flag per frame, and this code turns runs of flags into sample ranges or finds the longest silent
 * run. A frame index maps to samples by multiplying by the frame length alone; the overlap is
 * stored but plays no part in that mapping.
 */
#include "engines/whisper/voice_activity_detector.h"

#include <algorithm>
#include <stdexcept>

namespace hushscribe::whisper {

VoiceActivityDetector::VoiceActivityDetector(int sampleRate, int frameLengthSamples,
                                             int frameOverlapSamples)
    : sampleRate_(sampleRate),
      frameLengthSamples_(frameLengthSamples),
      frameOverlapSamples_(frameOverlapSamples) {
  // The seconds constructor truncates, so a length of 0.00005 s at 16000 Hz becomes 0 samples and
  // is rejected here.
  if (frameLengthSamples_ < 1) {
    throw std::invalid_argument("A voice activity frame needs at least one sample");
  }
}

VoiceActivityDetector::VoiceActivityDetector(int sampleRate, double frameLengthSeconds,
                                             double frameOverlapSeconds)
    : VoiceActivityDetector(sampleRate, static_cast<int>(frameLengthSeconds * sampleRate),
                            static_cast<int>(frameOverlapSeconds * sampleRate)) {}

std::vector<VoiceActivityDetector::SampleRange> VoiceActivityDetector::calculateActiveChunks(
    std::span<const float> samples) const {
  const std::vector<bool> activity = voiceActivity(samples);
  const int sampleCount = static_cast<int>(samples.size());
  std::vector<SampleRange> chunks;
  for (std::size_t frame = 0; frame < activity.size();) {
    if (!activity[frame]) {
      ++frame;
      continue;
    }
    const std::size_t first = frame;
    while (frame < activity.size() && activity[frame]) ++frame;
    // The last frame may be shorter, so the end is clipped. With 1600-sample frames over 5000
    // samples and speech in frames 2 and 3, the result is [3200, 5000) rather than [3200, 6400).
    chunks.emplace_back(
        voiceActivityIndexToAudioSampleIndex(static_cast<int>(first)),
        std::min(sampleCount, voiceActivityIndexToAudioSampleIndex(static_cast<int>(frame))));
  }
  return chunks;
}

int VoiceActivityDetector::voiceActivityIndexToAudioSampleIndex(int frameIndex) const {
  return frameIndex * frameLengthSamples_;
}

double VoiceActivityDetector::voiceActivityIndexToSeconds(int frameIndex) const {
  return static_cast<double>(voiceActivityIndexToAudioSampleIndex(frameIndex)) / sampleRate_;
}

std::optional<VoiceActivityDetector::FrameRange> VoiceActivityDetector::findLongestSilence(
    const std::vector<bool>& activity) {
  std::optional<FrameRange> longest;
  for (std::size_t frame = 0; frame < activity.size();) {
    if (activity[frame]) {
      ++frame;
      continue;
    }
    const auto first = static_cast<int>(frame);
    while (frame < activity.size() && !activity[frame]) ++frame;
    const auto afterLast = static_cast<int>(frame);
    // Only a strictly longer run replaces the current one, and an empty or all-speech activity
    // vector leaves the result empty.
    if (!longest || afterLast - first > longest->second - longest->first) {
      longest = FrameRange{first, afterLast};
    }
  }
  return longest;
}

}  // namespace hushscribe::whisper
