#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engines/common/audio_io/audio_file.h"
#include "engines/common/audio_io/audio_format.h"
#include "engines/common/audio_io/pcm_buffer.h"

namespace hushscribe::parakeet {

// Turns a sound file, a PCM buffer or a float array into mono float samples at the target rate,
// in memory. Keeps no state between calls; not for concurrent use.
class AudioConverter {
 public:
  // Mono, 32-bit float, non-interleaved, 16 kHz: the only input the Parakeet models take.
  static audio_io::AudioFormat defaultTargetFormat();

  // Throws std::invalid_argument for an unusable target format.
  explicit AudioConverter(std::optional<audio_io::AudioFormat> targetFormat = std::nullopt,
                          bool debug = false);
  // Mono float non-interleaved at `sampleRate`.
  explicit AudioConverter(double sampleRate, bool debug = false);

  // The whole file: channels are mixed second by second at the file's rate, then the rate is
  // converted once over the whole signal. Throws audio_io::AudioFileError or
  // AudioConverterError.
  std::vector<float> resampleAudioFile(const std::filesystem::path& file);
  // The same for a file already open, from where it stands to its end.
  std::vector<float> resampleAudioFile(audio_io::AudioFile& file);
  // One buffer; copied unchanged when it is already in the target format.
  std::vector<float> resampleBuffer(const audio_io::PcmBuffer& buffer);
  // Mono samples at sourceRate; returned unchanged when the rate is already the target's.
  std::vector<float> resample(std::span<const float> samples, double sourceRate);
  // Same rate, channel count, sample type and interleaving as the target.
  bool isTargetFormat(const audio_io::AudioFormat& format) const;

 private:
  std::vector<float> extractMonoBlock(const audio_io::PcmBuffer& buffer);
  std::vector<float> convertBuffer(const audio_io::PcmBuffer& buffer,
                                   const audio_io::AudioFormat& target);
  std::vector<float> downmixAndInterpolate(const audio_io::PcmBuffer& buffer,
                                           const audio_io::AudioFormat& target);

  std::shared_ptr<spdlog::logger> logger_;
  audio_io::AudioFormat targetFormat_;
  bool debug_;
};

}  // namespace hushscribe::parakeet
