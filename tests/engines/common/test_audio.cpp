/*
 * Helpers for audio tests: they write real sound files through libsndfile, damage them in ways a
 * decoder must notice, and build reference signals and buffers to compare decoded output against.
 * sine yields a generator used both to write files and, through sineSamples, to form the expected
 * result. makeBuffer and firstChannel move samples into and out of the program's PcmBuffer.
 */
#include "tests/engines/common/test_audio.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace hushscribe::testing {

void writeSoundFile(const std::filesystem::path& path, SoundFileKind kind, int sampleRate,
                    int channels, std::int64_t frames, const SampleGenerator& sample) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  // Each kind picks a libsndfile container and sample encoding. The float samples from the
  // generator are converted to that encoding on write.
  switch (kind) {
    case SoundFileKind::wav16:
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      break;
    case SoundFileKind::wavFloat:
      info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      break;
    case SoundFileKind::flac:
      info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
      break;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // With a null handle, sf_strerror reports the error from the last failed open.
  if (file == nullptr) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
  // Frames go out in blocks of 65,536 so memory stays bounded however long the file is. For
  // 100,000 frames that is 65,536, then 34,464.
  constexpr std::int64_t kBlock = 65536;
  std::vector<float> block;
  for (std::int64_t start = 0; start < frames; start += kBlock) {
    const std::int64_t count = std::min(kBlock, frames - start);
    block.resize(static_cast<std::size_t>(count * channels));
    for (std::int64_t f = 0; f < count; ++f) {
      // Samples are interleaved: the channels of frame f sit side by side from index f * channels.
      for (int c = 0; c < channels; ++c) block[f * channels + c] = sample(start + f, c);
    }
    sf_writef_float(file, block.data(), count);
  }
  sf_close(file);
}

void damageMiddle(const std::filesystem::path& path) {
  const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // For a 1,000-byte file, this writes 250 bytes starting at offset 500.
  file.seekp(size / 2);
  const std::string junk(static_cast<std::size_t>(size / 4), '\x55');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

void claimFlacFrames(const std::filesystem::path& path, std::uint64_t frames) {
  // "fLaC", the stream-info block's 4-byte header, then 10 bytes of block sizes; the next 8 bytes
  // end with the 36-bit total.
  constexpr std::streamoff kField = 4 + 4 + 10;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::array<unsigned char, 8> bytes{};
  file.seekg(kField);
  file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  std::uint64_t packed = 0;
  // The eight bytes are read big-endian into one number, so the total lands in its low 36 bits.
  for (const unsigned char byte : bytes) packed = packed << 8 | byte;
  constexpr std::uint64_t kTotalMask = (std::uint64_t{1} << 36) - 1;
  // Only the low 36 bits are replaced; the bits before the total are kept as read, and a frame
  // count wider than 36 bits is cut to fit.
  packed = (packed & ~kTotalMask) | (frames & kTotalMask);
  // The value goes back big-endian, filling the last byte from the lowest bits first.
  for (std::size_t i = bytes.size(); i-- > 0; packed >>= 8) {
    bytes[i] = static_cast<unsigned char>(packed & 0xFF);
  }
  file.seekp(kField);
  file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

SampleGenerator sine(double hertz, double sampleRate, double amplitude) {
  // The channel argument is ignored, so every channel gets the same sample. At 1,000 Hz and a rate
  // of 16,000, one cycle spans 16 frames.
  return [=](std::int64_t frame, int) {
    return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hertz *
                                                   static_cast<double>(frame) / sampleRate));
  };
}

std::vector<float> sineSamples(double hertz, double sampleRate, std::size_t count,
                               double amplitude) {
  const SampleGenerator generator = sine(hertz, sampleRate, amplitude);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = generator(static_cast<std::int64_t>(i), 0);
  return samples;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from,
                    std::size_t to) {
  float largest = 0;
  // at() throws if either vector is shorter than to, instead of reading past its end.
  for (std::size_t i = from; i < to; ++i) largest = std::max(largest, std::abs(a.at(i) - b.at(i)));
  return largest;
}

audio_io::PcmBuffer makeBuffer(double sampleRate, const std::vector<std::vector<float>>& channels) {
  // The frame count comes from the first channel, so channels must not be empty and the others are
  // copied at that length.
  const std::size_t frames = channels.front().size();
  auto buffer = audio_io::PcmBuffer::make(
      audio_io::AudioFormat::standard(sampleRate, static_cast<std::uint32_t>(channels.size())),
      frames);
  if (!buffer) throw std::runtime_error("cannot make a test buffer");
  for (std::size_t c = 0; c < channels.size(); ++c) {
    std::copy(channels[c].begin(), channels[c].end(),
              buffer->channelData(static_cast<std::uint32_t>(c)));
  }
  buffer->setFrameLength(frames);
  return std::move(*buffer);
}

std::vector<float> firstChannel(const audio_io::PcmBuffer& buffer) {
  std::vector<float> samples;
  audio_io::appendFirstChannel(buffer, samples);
  return samples;
}

}  // namespace hushscribe::testing
