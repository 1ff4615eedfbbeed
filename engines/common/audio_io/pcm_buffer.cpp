/*
 * Stores a format's frames in one zeroed float vector, with the channels either interleaved or
 * laid one after another, each frameCapacity floats long; channelData and stride() give the way
 * through either layout. make checks the format and size before it constructs, and both helpers
 * read only the first frameLength frames.
 */
#include "engines/common/audio_io/pcm_buffer.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace hushscribe::audio_io {

std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::size_t frameCapacity) {
  if (!format.isValid() || format.commonFormat != SampleFormat::float32) return std::nullopt;
  // Keeps frameCapacity * channelCount * sizeof(float) from overflowing size_t; channelCount is
  // not zero here because isValid passed.
  if (frameCapacity >
      std::numeric_limits<std::size_t>::max() / sizeof(float) / format.channelCount) {
    return std::nullopt;
  }
  // A failed allocation yields nothing instead of an exception.
  try {
    return PcmBuffer(format, frameCapacity);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

PcmBuffer::PcmBuffer(const AudioFormat& format, std::size_t frameCapacity)
    : format_(format),
      frameCapacity_(frameCapacity),
      samples_(frameCapacity * format.channelCount, 0.0f) {}

void PcmBuffer::setFrameLength(std::size_t frames) {
  if (frames > frameCapacity_) throw std::out_of_range("PCM buffer frame length beyond capacity");
  frameLength_ = frames;
}

std::size_t PcmBuffer::channelOffset(std::uint32_t channel) const {
  if (channel >= format_.channelCount) throw std::out_of_range("PCM buffer has no such channel");
  // Non-interleaved, channel 2 of a 100-frame buffer starts at float 200; interleaved, it starts
  // at float 2 and stride() steps by channelCount.
  return format_.interleaved ? channel : channel * frameCapacity_;
}

float* PcmBuffer::channelData(std::uint32_t channel) {
  return samples_.data() + channelOffset(channel);
}

const float* PcmBuffer::channelData(std::uint32_t channel) const {
  return samples_.data() + channelOffset(channel);
}

void appendFirstChannel(const PcmBuffer& buffer, std::vector<float>& samples) {
  const float* channel = buffer.channelData(0);
  const std::size_t stride = buffer.stride();
  const std::size_t frames = buffer.frameLength();
  // Contiguous samples are copied in one insert; otherwise each frame is picked at its stride.
  if (stride == 1) {
    samples.insert(samples.end(), channel, channel + frames);
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) samples.push_back(channel[f * stride]);
}

std::vector<float> averageChannels(const PcmBuffer& buffer) {
  const std::size_t frames = buffer.frameLength();
  const std::uint32_t channels = buffer.format().channelCount;
  const std::size_t stride = buffer.stride();
  std::vector<float> mono(frames, 0.0f);
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* channel = buffer.channelData(c);
    for (std::size_t f = 0; f < frames; ++f) mono[f] += channel[f * stride];
  }
  // A single channel's samples are returned as they were summed, undivided.
  if (channels > 1) {
    for (float& sample : mono) sample /= static_cast<float>(channels);
  }
  return mono;
}

}  // namespace hushscribe::audio_io
