#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "engines/common/audio_io/audio_file.h"
#include "engines/common/audio_io/pcm_buffer.h"
#include "engines/common/audio_io/pcm_converter.h"
#include "engines/runtime/multi_array.h"
#include "engines/whisper/audio_input_config.h"

namespace hushscribe::whisper {

// Samples per second of everything the engine computes on.
inline constexpr int kSampleRate = 16000;

// Loads sound files as 16 kHz mono float samples. Operations that answer "nothing" have logged
// why; loadAudio and loadAudioFile turn that into WhisperError::loadAudioFailed.
class AudioProcessor {
 public:
  static constexpr std::size_t kDefaultMaxReadFrameSize = 1'323'000;
  static constexpr double kPieceSeconds = 600;

  // The samples between startTime (0 when absent) and endTime (the end when absent), read in
  // 600-second pieces so that only one piece's buffers exist at a time. Throws WhisperError or,
  // when the file is not a sound file, audio_io::AudioFileError.
  std::vector<float> loadAudioFile(const std::filesystem::path& path,
                                   const ChannelMode& channelMode = SumChannels{},
                                   std::optional<double> startTime = std::nullopt,
                                   std::optional<double> endTime = std::nullopt) const;

  // One range of an open file as a 16 kHz mono buffer. Throws WhisperError.
  audio_io::PcmBuffer loadAudio(audio_io::AudioFile& file, const ChannelMode& channelMode,
                                double startTime, std::optional<double> endTime,
                                std::optional<std::size_t> maxReadFrameSize = std::nullopt) const;

  // Reads frameCount frames from the file's position in reads of at most maxReadFrameSize,
  // mixing each read to mono and passing it through one rate converter for the whole range.
  std::optional<audio_io::PcmBuffer> resampleFileRange(
      audio_io::AudioFile& file, double targetSampleRate, std::uint32_t targetChannelCount,
      const ChannelMode& channelMode, std::size_t frameCount, std::size_t maxReadFrameSize) const;

  // Mixes the chosen channels into one, scaled so that the mix peaks where the loudest chosen
  // channel peaks. A buffer with one channel comes back as it is.
  std::optional<audio_io::PcmBuffer> convertToMono(const audio_io::PcmBuffer& buffer,
                                                   const ChannelMode& mode) const;

  // Converts one buffer's rate on its own into a buffer sized for the new rate.
  std::optional<audio_io::PcmBuffer> resampleChunk(const audio_io::PcmBuffer& buffer,
                                                   double targetSampleRate,
                                                   std::uint32_t targetChannelCount) const;

  // Appends frames [startFrame, startFrame + frameCount) of the source's first channel after the
  // destination's frames, cut to the room left. False when formats differ or the source is short.
  bool appendSamples(const audio_io::PcmBuffer& source, std::size_t startFrame,
                     std::size_t frameCount, audio_io::PcmBuffer& destination) const;

  // The first channel as an array, copied in pieces of chunkSize frames; each copied piece of the
  // buffer is cleared.
  std::vector<float> convertBufferToArray(audio_io::PcmBuffer& buffer,
                                          std::size_t chunkSize = 1024) const;

  // A window for the models: a float32 array of toLength samples starting at startAt, the part
  // past the end of the samples zero. Nothing when startAt is not inside the samples.
  std::optional<runtime::MultiArray> padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                               std::int64_t toLength) const;

 private:
  // Runs the converter until it needs more input or has flushed, appending what it makes.
  bool convertInto(audio_io::PcmConverter& converter, const audio_io::ConverterInputBlock& input,
                   audio_io::PcmBuffer& piece, audio_io::PcmBuffer& output) const;
};

}  // namespace hushscribe::whisper
