/*
 * Turns audio files, PCM buffers and raw sample spans into mono float samples in the target
 * format, which is 16 kHz mono unless another is given. A file is read block by block, each block
 * is folded to mono, and the whole signal is resampled once at the end. Buffers with one or two
 * channels go through PcmConverter at mastering quality: they are fed in one handover and then
 * drained until the converter reports end of stream. Buffers with three or more channels are
 * averaged and linearly interpolated by hand instead. A failure to create a buffer or converter,
 * or a conversion error, throws AudioConverterError.
 */
#include "engines/parakeet/audio_converter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engines/common/audio_io/pcm_converter.h"
#include "engines/common/logging.h"
#include "engines/parakeet/audio_converter_error.h"

namespace hushscribe::parakeet {

using audio_io::AudioFormat;
using audio_io::ConverterInputStatus;
using audio_io::ConverterOutputStatus;
using audio_io::PcmBuffer;
using audio_io::PcmConverter;

namespace {

// Frames read per block: one second at common rates, never tiny.
constexpr std::size_t kMinimumBlockFrames = 4096;
// Frames per drain call after the main conversion. The converter may still hold output after the
// first call, and these calls collect it until the converter reports end of stream.
constexpr std::size_t kDrainFrames = 4096;
// Room set aside up front for a file's samples, about six minutes at 48 kHz. A compressed file's
// length is only bounded by what its bytes could hold, which can be far beyond what it does
// hold; past this the samples grow as they are decoded.
constexpr std::size_t kMostReservedFrames = std::size_t{1} << 24;

PcmBuffer makeBuffer(const AudioFormat& format, std::size_t frames) {
  auto buffer = PcmBuffer::make(format, frames);
  // PcmBuffer::make returns an empty optional on failure, which is turned here into
  // failedToCreateBuffer.
  if (!buffer) throw AudioConverterError::failedToCreateBuffer();
  return std::move(*buffer);
}

void throwOnError(const audio_io::ConversionResult& result) {
  // Only the error status throws; every other status is left for the caller to act on.
  if (result.status == ConverterOutputStatus::error) {
    throw AudioConverterError::conversionFailed(result.error);
  }
}

}  // namespace

AudioFormat AudioConverter::defaultTargetFormat() { return AudioFormat::standard(16000.0, 1); }

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : logger_(logging::logger("AudioConverter")),
      targetFormat_(targetFormat.value_or(defaultTargetFormat())),
      debug_(debug) {
  // An invalid target fails at construction, so later conversions never have to check it.
  if (!targetFormat_.isValid()) {
    throw std::invalid_argument("Unusable audio target format " + targetFormat_.description());
  }
}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : AudioConverter(AudioFormat::standard(sampleRate, 1), debug) {}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& file) {
  audio_io::AudioFile audioFile(file);
  return resampleAudioFile(audioFile);
}

std::vector<float> AudioConverter::resampleAudioFile(audio_io::AudioFile& audioFile) {
  const AudioFormat& format = audioFile.processingFormat();
  // A block holds one second of source audio, but at least 4096 frames: 44.1 kHz gives 44100, 8
  // kHz gives 8000, and 2 kHz gives 4096.
  const std::size_t blockFrames =
      std::max(kMinimumBlockFrames, static_cast<std::size_t>(format.sampleRate));

  // Frames still to read from the current position, so a file that has already been partly read is
  // converted from that point on.
  const auto frames = static_cast<std::size_t>(audioFile.length() - audioFile.framePosition());
  std::vector<float> collected;
  collected.reserve(std::min(frames, kMostReservedFrames));
  // The block is never larger than what is left, so a short file allocates only its own length.
  PcmBuffer block = makeBuffer(format, std::min(blockFrames, frames));
  while (audioFile.framePosition() < audioFile.length()) {
    const auto remaining = static_cast<std::size_t>(audioFile.length() - audioFile.framePosition());
    audioFile.read(block, std::min(remaining, blockFrames));
    // A read that yields nothing ends the loop even when length() says frames remain, so the loop
    // cannot spin without progress.
    if (block.frameLength() == 0) break;
    const std::vector<float> mono = extractMonoBlock(block);
    collected.insert(collected.end(), mono.begin(), mono.end());
  }

  if (collected.empty()) return {};
  // Resampling runs once over the whole signal rather than per block, so block boundaries never
  // reach the resampler. Only the rate is compared, because the samples are already mono.
  if (format.sampleRate != targetFormat_.sampleRate) return resample(collected, format.sampleRate);
  return collected;
}

std::vector<float> AudioConverter::resampleBuffer(const PcmBuffer& buffer) {
  // Only a buffer already in exactly the target format skips conversion; its first channel is
  // copied out as is.
  if (!isTargetFormat(buffer.format())) return convertBuffer(buffer, targetFormat_);
  std::vector<float> samples;
  audio_io::appendFirstChannel(buffer, samples);
  return samples;
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sourceRate) {
  if (samples.empty()) return {};
  // Equal rates return a plain copy without building a converter.
  if (sourceRate == targetFormat_.sampleRate) return {samples.begin(), samples.end()};
  PcmBuffer buffer = makeBuffer(AudioFormat::standard(sourceRate, 1), samples.size());
  // The samples go into channel 0 of a mono buffer, and its frame length is set so that
  // convertBuffer sizes its output from them.
  std::copy(samples.begin(), samples.end(), buffer.channelData(0));
  buffer.setFrameLength(samples.size());
  return convertBuffer(buffer, targetFormat_);
}

bool AudioConverter::isTargetFormat(const AudioFormat& format) const {
  return format == targetFormat_;
}

std::vector<float> AudioConverter::extractMonoBlock(const PcmBuffer& buffer) {
  if (buffer.frameLength() == 0) return {};
  std::vector<float> mono;
  const AudioFormat monoFormat = AudioFormat::standard(buffer.format().sampleRate, 1);
  // A block that is already mono at its own rate needs no converter.
  if (buffer.format() == monoFormat) {
    audio_io::appendFirstChannel(buffer, mono);
    return mono;
  }
  auto converter = PcmConverter::make(buffer.format(), monoFormat);
  if (!converter) throw AudioConverterError::failedToCreateConverter();
  PcmBuffer output = makeBuffer(monoFormat, buffer.frameCapacity());
  // The block is handed over once with noDataNow, so the converter does not treat it as the end of
  // the stream. The rate is unchanged, so an output buffer with the input's capacity is enough.
  throwOnError(
      converter->convert(output, audio_io::handOverOnce(buffer, ConverterInputStatus::noDataNow)));
  audio_io::appendFirstChannel(output, mono);
  return mono;
}

std::vector<float> AudioConverter::convertBuffer(const PcmBuffer& buffer,
                                                 const AudioFormat& target) {
  // Three or more channels bypass the converter and are averaged by hand.
  if (buffer.format().channelCount >= 3) return downmixAndInterpolate(buffer, target);

  auto converter =
      PcmConverter::make(buffer.format(), target, audio_io::ConverterQuality::mastering);
  if (!converter) throw AudioConverterError::failedToCreateConverter();
  const std::size_t inputFrames = buffer.frameLength();
  // The output is sized for the whole input at the new rate, rounded up: 44100 frames taken from
  // 44.1 kHz to 16 kHz gives a ratio of about 0.3628, or about 16000 frames.
  const double ratio = target.sampleRate / buffer.format().sampleRate;
  PcmBuffer output = makeBuffer(
      target, static_cast<std::size_t>(std::ceil(static_cast<double>(inputFrames) * ratio)));

  std::vector<float> result;
  auto outcome =
      converter->convert(output, audio_io::handOverOnce(buffer, ConverterInputStatus::endOfStream));
  throwOnError(outcome);
  audio_io::appendFirstChannel(output, result);

  PcmBuffer drain = makeBuffer(target, kDrainFrames);
  // The drain callback supplies no buffer and keeps reporting end of stream.
  const auto endOfInput = [](std::size_t, ConverterInputStatus& status) {
    status = ConverterInputStatus::endOfStream;
    return static_cast<const PcmBuffer*>(nullptr);
  };
  // Draining goes on until the converter itself reports end of stream, and each pass appends
  // whatever it produced.
  while (outcome.status != ConverterOutputStatus::endOfStream) {
    outcome = converter->convert(drain, endOfInput);
    throwOnError(outcome);
    audio_io::appendFirstChannel(drain, result);
  }

  if (debug_) {
    logger_->debug("Audio conversion: {} samples → {} samples, ratio: {}", inputFrames,
                   result.size(),
                   static_cast<double>(result.size()) / static_cast<double>(inputFrames));
  }
  return result;
}

std::vector<float> AudioConverter::downmixAndInterpolate(const PcmBuffer& buffer,
                                                         const AudioFormat& target) {
  const std::size_t frames = buffer.frameLength();
  std::vector<float> mono = audio_io::averageChannels(buffer);
  const double sourceRate = buffer.format().sampleRate;
  if (sourceRate == target.sampleRate) return mono;

  // step is source frames per output frame: 48 kHz to 16 kHz gives 3, so output i reads source
  // position 3i, and outputFrames is frames / 3 rounded down.
  const double step = sourceRate / target.sampleRate;
  const auto outputFrames = static_cast<std::size_t>(static_cast<double>(frames) / step);
  std::vector<float> output(outputFrames, 0.0f);
  for (std::size_t i = 0; i < outputFrames; ++i) {
    const double position = static_cast<double>(i) * step;
    const auto index = static_cast<std::size_t>(position);
    const auto fraction = static_cast<float>(position - static_cast<double>(index));
    // Linear interpolation between two neighbouring samples. For example, with 44.1 kHz to 16 kHz,
    // output 1 sits at 2.75625, so it mixes 0.24375 of mono[2] with 0.75625 of mono[3]. At the
    // last sample there is no right neighbour, so that sample is copied.
    if (index + 1 < frames) {
      output[i] = mono[index] * (1.0f - fraction) + mono[index + 1] * fraction;
    } else if (index < frames) {
      output[i] = mono[index];
    }
  }
  if (debug_) {
    logger_->debug("Manual resampling: {} channels → mono, {}Hz → {}Hz",
                   buffer.format().channelCount, sourceRate, target.sampleRate);
  }
  return output;
}

}  // namespace hushscribe::parakeet
