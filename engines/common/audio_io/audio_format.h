#pragma once

#include <cstdint>
#include <string>

namespace hushscribe::audio_io {

enum class SampleFormat { float32, float64, int16, int32 };

// How samples are laid out in a PCM buffer: rate, channels, sample type and interleaving.
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  SampleFormat commonFormat = SampleFormat::float32;
  bool interleaved = false;

  // 32-bit float, non-interleaved: the layout the engines compute with.
  static AudioFormat standard(double sampleRate, std::uint32_t channelCount);

  // A positive finite rate and at least one channel.
  bool isValid() const;
  // For log lines and error texts, e.g. "2 ch, 44100 Hz, Float32, non-interleaved".
  std::string description() const;

  bool operator==(const AudioFormat&) const = default;
};

}  // namespace hushscribe::audio_io
