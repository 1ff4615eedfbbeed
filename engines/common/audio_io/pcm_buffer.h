#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engines/common/audio_io/audio_format.h"

namespace hushscribe::audio_io {

// A block of 32-bit float PCM frames in a given format: room for frameCapacity frames, of which
// the first frameLength are valid. Samples start zeroed. Copyable and movable like any value.
class PcmBuffer {
 public:
  // Nothing when the format is invalid, not 32-bit float, or the storage cannot be allocated.
  static std::optional<PcmBuffer> make(const AudioFormat& format, std::size_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  std::size_t frameCapacity() const { return frameCapacity_; }
  std::size_t frameLength() const { return frameLength_; }
  // Throws std::out_of_range beyond the capacity.
  void setFrameLength(std::size_t frames);

  // The first sample of a channel; consecutive frames of one channel are stride() floats apart.
  // Throws std::out_of_range for a channel the format does not have.
  float* channelData(std::uint32_t channel);
  const float* channelData(std::uint32_t channel) const;
  std::size_t stride() const { return format_.interleaved ? format_.channelCount : 1; }

 private:
  PcmBuffer(const AudioFormat& format, std::size_t frameCapacity);
  std::size_t channelOffset(std::uint32_t channel) const;

  AudioFormat format_;
  std::size_t frameCapacity_ = 0;
  std::size_t frameLength_ = 0;
  std::vector<float> samples_;
};

// Appends the valid frames of the buffer's first channel to `samples`.
void appendFirstChannel(const PcmBuffer& buffer, std::vector<float>& samples);

// The valid frames with all channels averaged into one.
std::vector<float> averageChannels(const PcmBuffer& buffer);

}  // namespace hushscribe::audio_io
