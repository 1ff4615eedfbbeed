#pragma once

#include "engines/whisper/voice_activity_detector.h"

namespace hushscribe::whisper {

// Speech is where a frame's root-mean-square level exceeds a fixed threshold.
class EnergyVAD final : public VoiceActivityDetector {
 public:
  explicit EnergyVAD(int sampleRate = 16000, double frameLengthSeconds = 0.1,
                     double frameOverlapSeconds = 0.0, float energyThreshold = 0.02f);

  float energyThreshold() const { return energyThreshold_; }

  // A frame reaches frameOverlapSamples past its own end (clipped to the samples) when measured.
  std::vector<bool> voiceActivity(std::span<const float> samples) const override;

 private:
  float energyThreshold_;
};

}  // namespace hushscribe::whisper
