/*
 * Marks each frame of the samples as voiced or silent according to its root-mean-square level.
 */
#include "engines/whisper/energy_vad.h"

#include <algorithm>
#include <cmath>

namespace hushscribe::whisper {

EnergyVAD::EnergyVAD(int sampleRate, double frameLengthSeconds, double frameOverlapSeconds,
                     float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSeconds, frameOverlapSeconds),
      energyThreshold_(energyThreshold) {}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> samples) const {
  const std::size_t length = static_cast<std::size_t>(frameLengthSamples());
  // Frames start every frameLength samples. A negative overlap is treated as none, so the measured
  // span is never shorter than a frame.
  const std::size_t reach = length + static_cast<std::size_t>(std::max(0, frameOverlapSamples()));
  // Ceiling division gives a trailing partial frame its own verdict: 1650 samples with 1600-sample
  // frames make 2 frames, and the second covers 50 samples.
  const std::size_t frameCount = (samples.size() + length - 1) / length;
  std::vector<bool> activity(frameCount);
  for (std::size_t frame = 0; frame < frameCount; ++frame) {
    const std::size_t start = frame * length;
    const std::size_t end = std::min(samples.size(), start + reach);
    double sumOfSquares = 0;
    for (std::size_t i = start; i < end; ++i) sumOfSquares += double{samples[i]} * samples[i];
    const auto energy =
        static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(end - start)));
    // The comparison is strict: a level exactly at the threshold counts as silence.
    activity[frame] = energy > energyThreshold_;
  }
  return activity;
}

}  // namespace hushscribe::whisper
