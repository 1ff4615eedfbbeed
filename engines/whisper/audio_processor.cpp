/*
 * Loads a file's samples as mono float32 at kSampleRate for the model. loadAudioFile splits the
 * requested time range into kPieceSeconds pieces and hands each to loadAudio. loadAudio sets the
 * file's frame position and then either reads directly, when the file is already mono at
 * kSampleRate, or calls resampleFileRange, which continues from that position. resampleFileRange
 * reads blocks, downmixes each with convertToMono according to the ChannelMode, and streams them
 * through one converter, with convertInto and appendSamples filling the output buffer.
 * convertBufferToArray flattens a buffer into a vector, and padOrTrim cuts a fixed-length window
 * from it; resampleChunk converts a standalone buffer in one pass.
 */
#include "engines/whisper/audio_processor.h"

#include <algorithm>
#include <cmath>

#include "engines/common/audio_io/pcm_converter.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {

using audio_io::AudioFile;
using audio_io::AudioFormat;
using audio_io::PcmBuffer;

namespace {

using audio_io::ConverterInputStatus;
using audio_io::ConverterOutputStatus;

// Frames of converted audio collected per converter call while reading a range.
constexpr std::size_t kConvertedPieceFrames = 16384;

// Input callback used after the last block: it reports end of stream, so the converter flushes
// what its filter still holds.
const PcmBuffer* endOfInput(std::size_t, ConverterInputStatus& status) {
  status = ConverterInputStatus::endOfStream;
  return nullptr;
}

void logBufferDetails(const char* prefix, double rate, std::uint32_t channels,
                      std::int64_t frames) {
  // Duration is frames divided by rate; for example, 48000 frames at 16000 Hz logs 3s.
  Logging::debug("{}{} Hz, Channel Count: {}, Frame Length: {}, Duration: {}s", prefix, rate,
                 channels, frames, static_cast<double>(frames) / rate);
}

// The channels a mode picks out of `channelCount`; nothing means "channel 0 alone, copied".
std::vector<std::uint32_t> channelsToMix(const ChannelMode& mode, std::uint32_t channelCount) {
  // The sign is tested before the unsigned cast, so -1 cannot wrap to a huge value and pass the
  // range check.
  const auto exists = [channelCount](int index) {
    return index >= 0 && static_cast<std::uint32_t>(index) < channelCount;
  };
  if (const auto* specific = std::get_if<SpecificChannel>(&mode)) {
    if (exists(specific->channel)) return {static_cast<std::uint32_t>(specific->channel)};
    // An out-of-range specific channel gives an empty list, which convertToMono reads as channel
    // 0.
    return {};
  }
  const auto& listed = std::get<SumChannels>(mode).channels;
  std::vector<std::uint32_t> chosen;
  if (!listed) {
    // With no list, every channel is chosen in order; for example, 4 channels give {0,1,2,3}.
    for (std::uint32_t c = 0; c < channelCount; ++c) chosen.push_back(c);
    return chosen;
  }
  // Listed order and duplicates are kept. Listing [0,0] doubles channel 0 in the sum, but the peak
  // scaling then halves it back to channel 0's level.
  for (int index : *listed) {
    if (exists(index)) chosen.push_back(static_cast<std::uint32_t>(index));
  }
  // A list of only invalid indices ends up empty too, and falls back to channel 0.
  if (chosen.empty())
    Logging::debug("No valid channel indices provided, defaulting to first channel");
  return chosen;
}

// The largest absolute sample, stepping `stride` floats between frames; 0 when there are no
// frames.
float peakOf(const float* samples, std::size_t frames, std::size_t stride) {
  float peak = 0;
  for (std::size_t f = 0; f < frames; ++f) peak = std::max(peak, std::abs(samples[f * stride]));
  return peak;
}

// Sums the channels into `mono` and scales the sum to the loudest channel's peak.
void mixPeakNormalised(const PcmBuffer& buffer, const std::vector<std::uint32_t>& channels,
                       float* mono) {
  // `mono` must hold zeros on entry, because each chosen channel is added into it.
  const std::size_t frames = buffer.frameLength();
  const std::size_t stride = buffer.stride();
  float inputPeak = 0;
  for (std::uint32_t c : channels) {
    const float* channel = buffer.channelData(c);
    inputPeak = std::max(inputPeak, peakOf(channel, frames, stride));
    for (std::size_t f = 0; f < frames; ++f) mono[f] += channel[f * stride];
  }
  // Two in-phase channels with peak 0.5 sum to peak 1.0, giving scale 0.5 and restoring peak 0.5.
  // The 1e-4 floor keeps the division finite when the channels cancel to near silence.
  const float scale = inputPeak / std::max(1e-4f, peakOf(mono, frames, 1));
  for (std::size_t f = 0; f < frames; ++f) mono[f] *= scale;
}

}  // namespace

std::vector<float> AudioProcessor::loadAudioFile(const std::filesystem::path& path,
                                                 const ChannelMode& channelMode,
                                                 std::optional<double> startTime,
                                                 std::optional<double> endTime) const {
  // The error_code overload makes a failed status check count as a missing file instead of
  // throwing here.
  std::error_code unknown;
  if (!std::filesystem::exists(path, unknown)) {
    throw WhisperError::loadAudioFailed("Resource path does not exist " + path.string());
  }
  AudioFile file(path);
  const double duration = static_cast<double>(file.length()) / file.processingFormat().sampleRate;
  // An endTime past the file, or none, stops at the file's duration. A startTime at or after `end`
  // yields an empty vector.
  const double end = std::min(duration, endTime.value_or(duration));

  std::vector<float> samples;
  // Pieces run from startTime in kPieceSeconds steps; a range of 2.5 pieces reads three, the last
  // half as long.
  for (double pieceStart = startTime.value_or(0); pieceStart < end; pieceStart += kPieceSeconds) {
    const double pieceEnd = std::min(pieceStart + kPieceSeconds, end);
    // The last piece of the file reads to its last frame, whatever rounding says about the time.
    PcmBuffer piece = loadAudio(file, channelMode, pieceStart,
                                pieceEnd < duration ? std::optional(pieceEnd) : std::nullopt);
    // convertBufferToArray also zeroes the piece it reads; the piece is discarded afterwards.
    const std::vector<float> pieceSamples = convertBufferToArray(piece);
    samples.insert(samples.end(), pieceSamples.begin(), pieceSamples.end());
  }
  return samples;
}

PcmBuffer AudioProcessor::loadAudio(AudioFile& file, const ChannelMode& channelMode,
                                    double startTime, std::optional<double> endTime,
                                    std::optional<std::size_t> maxReadFrameSize) const {
  const AudioFormat& format = file.processingFormat();
  const std::int64_t length = file.length();
  // Seconds are truncated to frames and clamped to the file; for example, 1.5 s at 44100 Hz is
  // frame 66150, and -1 s is frame 0.
  const auto frameAt = [&](double seconds) {
    return std::clamp(static_cast<std::int64_t>(seconds * format.sampleRate), std::int64_t{0},
                      length);
  };
  const std::int64_t startFrame = frameAt(startTime);
  const std::int64_t endFrame = endTime ? frameAt(*endTime) : length;
  // An end before the start gives 0 frames rather than a negative count.
  const auto frameCount =
      static_cast<std::size_t>(std::max<std::int64_t>(0, endFrame - startFrame));
  // Both read paths start from this position: resampleFileRange takes its range start from
  // framePosition().
  file.setFramePosition(startFrame);
  logBufferDetails("Audio source details - Sample Rate: ", format.sampleRate, format.channelCount,
                   length);

  std::optional<PcmBuffer> result;
  // Already mono at the model's rate: the frames are read as they are, and channelMode plays no
  // part.
  if (format.sampleRate == kSampleRate && format.channelCount == 1) {
    result = PcmBuffer::make(format, frameCount);
    if (!result) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    try {
      file.read(*result, frameCount);
    } catch (const audio_io::AudioFileError& failure) {
      throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") +
                                          failure.what());
    }
  } else {
    // frameCount is counted in the file's frames at its own rate; the result holds about
    // frameCount * kSampleRate / file rate frames.
    result = resampleFileRange(file, kSampleRate, 1, channelMode, frameCount,
                               maxReadFrameSize.value_or(kDefaultMaxReadFrameSize));
    if (!result) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
  }
  logBufferDetails("Audio buffer details - Sample Rate: ", result->format().sampleRate,
                   result->format().channelCount, static_cast<std::int64_t>(result->frameLength()));
  return std::move(*result);
}

std::optional<PcmBuffer> AudioProcessor::resampleFileRange(AudioFile& file, double targetSampleRate,
                                                           std::uint32_t targetChannelCount,
                                                           const ChannelMode& channelMode,
                                                           std::size_t frameCount,
                                                           std::size_t maxReadFrameSize) const {
  const double inputRate = file.processingFormat().sampleRate;
  const std::int64_t start = file.framePosition();
  // The range is cut at the file's end, so a frameCount that runs past it reads only what exists.
  const std::int64_t end = std::min(start + static_cast<std::int64_t>(frameCount), file.length());
  const double duration = static_cast<double>(end - start) / inputRate;
  Logging::debug("Resampling {:.2f} seconds of audio", duration);

  // Capacity is truncated: 44100 frames at 44100 Hz to 16000 Hz gives 16000. Frames the converter
  // makes beyond capacity are cut by appendSamples, which logs the reduction.
  auto output = PcmBuffer::make(AudioFormat::standard(targetSampleRate, targetChannelCount),
                                static_cast<std::size_t>(targetSampleRate * duration));
  if (!output) {
    Logging::error("Failed to create output buffer");
    return std::nullopt;
  }
  // The read block is no larger than the range, so a short range does not allocate a full
  // maxReadFrameSize block.
  auto input = PcmBuffer::make(file.processingFormat(),
                               std::min(maxReadFrameSize, static_cast<std::size_t>(end - start)));
  auto piece = PcmBuffer::make(output->format(), kConvertedPieceFrames);
  // One converter for the whole range: its filter runs across read boundaries, where separate
  // conversions of each read would click.
  auto converter =
      audio_io::PcmConverter::make(AudioFormat::standard(inputRate, 1), output->format());
  if (!input || !piece || !converter) {
    Logging::error("Failed to create audio converter");
    return std::nullopt;
  }

  while (file.framePosition() < end) {
    const std::int64_t position = file.framePosition();
    // Each read takes a full block or whatever remains before `end`, and advances the file
    // position by what it read.
    const auto frames = std::min(input->frameCapacity(), static_cast<std::size_t>(end - position));
    Logging::debug("Reading audio from {:.2f}s to {:.2f}s",
                   static_cast<double>(position) / inputRate,
                   static_cast<double>(position + static_cast<std::int64_t>(frames)) / inputRate);
    try {
      file.read(*input, frames);
    } catch (const audio_io::AudioFileError& failure) {
      Logging::error("Error reading audio file: {}", failure.what());
      return std::nullopt;
    }
    // A file that ends early (or a read size of 0) would otherwise never reach `end`.
    if (input->frameLength() == 0) break;
    const auto mono = convertToMono(*input, channelMode);
    if (!mono) {
      Logging::error("Failed to process audio channels");
      return std::nullopt;
    }
    // noDataNow, unlike endOfStream, leaves the converter waiting for more input, so its filter
    // state carries into the next block.
    if (!convertInto(*converter, audio_io::handOverOnce(*mono, ConverterInputStatus::noDataNow),
                     *piece, *output)) {
      return std::nullopt;
    }
  }
  // Only after the last block is the stream ended, draining the filter's remaining output into
  // `output`.
  if (!convertInto(*converter, endOfInput, *piece, *output)) return std::nullopt;
  return output;
}

bool AudioProcessor::convertInto(audio_io::PcmConverter& converter,
                                 const audio_io::ConverterInputBlock& input, PcmBuffer& piece,
                                 PcmBuffer& output) const {
  // convert fills `piece` and sets its frame length. haveData means more output may be waiting, so
  // the loop repeats; any other non-error status ends this input's turn with success.
  for (;;) {
    const auto outcome = converter.convert(piece, input);
    if (outcome.status == ConverterOutputStatus::error) {
      Logging::error("Failed to resample audio chunk: Error converting audio: {}", outcome.error);
      return false;
    }
    // Each pass moves all of `piece` into `output` before the next convert overwrites it.
    if (!appendSamples(piece, 0, piece.frameLength(), output)) {
      Logging::error("Failed to append audio chunk");
      return false;
    }
    if (outcome.status != ConverterOutputStatus::haveData) return true;
  }
}

std::optional<PcmBuffer> AudioProcessor::convertToMono(const PcmBuffer& buffer,
                                                       const ChannelMode& mode) const {
  const std::uint32_t channelCount = buffer.format().channelCount;
  // A single channel needs no mixing and is returned as given.
  if (channelCount < 2) return buffer;
  auto mono =
      PcmBuffer::make(AudioFormat::standard(buffer.format().sampleRate, 1), buffer.frameCapacity());
  if (!mono) {
    Logging::error("Failed to create mono buffer.");
    return std::nullopt;
  }
  // The mono buffer keeps the input's rate, capacity and frame length; only the channel count
  // changes.
  mono->setFrameLength(buffer.frameLength());
  float* out = mono->channelData(0);
  const std::vector<std::uint32_t> chosen = channelsToMix(mode, channelCount);
  // A specific channel, or an empty choice, is copied unscaled. Any other choice is mixed, and one
  // listed channel mixes to itself, since its scale is peak/peak = 1.
  if (chosen.empty() || std::holds_alternative<SpecificChannel>(mode)) {
    const float* channel = buffer.channelData(chosen.empty() ? 0 : chosen.front());
    for (std::size_t f = 0; f < buffer.frameLength(); ++f) out[f] = channel[f * buffer.stride()];
  } else {
    mixPeakNormalised(buffer, chosen, out);
  }
  return mono;
}

std::optional<PcmBuffer> AudioProcessor::resampleChunk(const PcmBuffer& buffer,
                                                       double targetSampleRate,
                                                       std::uint32_t targetChannelCount) const {
  const AudioFormat target = AudioFormat::standard(targetSampleRate, targetChannelCount);
  if (!target.isValid()) {
    Logging::error("Failed to create output audio format");
    return std::nullopt;
  }
  auto converter = audio_io::PcmConverter::make(buffer.format(), target);
  if (!converter) {
    Logging::error("Failed to create audio converter");
    return std::nullopt;
  }
  // For example, 1000 frames from 44100 Hz to 16000 Hz is 362.81, so the capacity becomes 363. A
  // whole result such as 44100 frames to 16000 is used as is.
  const double exactCapacity =
      static_cast<double>(buffer.frameLength()) * targetSampleRate / buffer.format().sampleRate;
  auto capacity = static_cast<std::size_t>(exactCapacity);
  if (exactCapacity != std::floor(exactCapacity)) {
    // nearbyint rounds halves to even in the default rounding mode.
    capacity = std::max<std::size_t>(1, static_cast<std::size_t>(std::nearbyint(exactCapacity)));
    Logging::debug("Rounding buffer frame capacity from {} to {} to better fit new sample rate",
                   exactCapacity, capacity);
  }

  try {
    auto output = PcmBuffer::make(target, capacity);
    if (!output) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    // The chunk is handed over once and then declared finished, so the filter's tail is computed
    // from silence rather than from the chunk's own beginning fed in again.
    const auto outcome = converter->convert(
        *output, audio_io::handOverOnce(buffer, ConverterInputStatus::endOfStream));
    if (outcome.status == ConverterOutputStatus::error) {
      throw WhisperError::audioProcessingFailed("Error converting audio: " + outcome.error);
    }
    return output;
  } catch (const WhisperError& failure) {
    Logging::error("Failed to resample buffer: {}", failure.what());
    return std::nullopt;
  }
}

bool AudioProcessor::appendSamples(const PcmBuffer& source, std::size_t startFrame,
                                   std::size_t frameCount, PcmBuffer& destination) const {
  if (source.format() != destination.format()) {
    Logging::debug("Format mismatch");
    return false;
  }
  // The requested frames must all exist in the source; a short source is refused rather than
  // partly copied.
  if (source.frameLength() < startFrame + frameCount) {
    Logging::error("Insufficient audio in buffer");
    return false;
  }
  const std::size_t room = destination.frameCapacity() - destination.frameLength();
  // Room is trimmed, not refused: with capacity 100, length 90 and 20 requested, 10 frames are
  // copied and the call still succeeds.
  if (frameCount > room) {
    Logging::debug("Insufficient space in buffer, reducing frame count to fit");
    frameCount = room;
  }
  const std::size_t stride = source.stride();
  // Only channel 0 is copied, which covers the mono buffers this class appends.
  const float* from = source.channelData(0) + startFrame * stride;
  float* to = destination.channelData(0) + destination.frameLength() * stride;
  for (std::size_t f = 0; f < frameCount; ++f) to[f * stride] = from[f * stride];
  destination.setFrameLength(destination.frameLength() + frameCount);
  return true;
}

std::vector<float> AudioProcessor::convertBufferToArray(PcmBuffer& buffer,
                                                        std::size_t chunkSize) const {
  const std::size_t frames = buffer.frameLength();
  const std::size_t stride = buffer.stride();
  // A chunk size of 0 is treated as 1. Chunking only groups the loop and leaves the result
  // unchanged; for example, 10 frames in chunks of 4 run 0-4, 4-8 and 8-10.
  const std::size_t piece = std::max<std::size_t>(1, chunkSize);
  float* channel = buffer.channelData(0);
  std::vector<float> samples;
  samples.reserve(frames);
  for (std::size_t start = 0; start < frames; start += piece) {
    const std::size_t end = std::min(frames, start + piece);
    for (std::size_t f = start; f < end; ++f) {
      samples.push_back(channel[f * stride]);
      // Each sample is zeroed as it is read, so the buffer is left silent, with its frame length
      // unchanged.
      channel[f * stride] = 0;
    }
  }
  return samples;
}

std::optional<runtime::MultiArray> AudioProcessor::padOrTrim(std::span<const float> samples,
                                                             std::int64_t startAt,
                                                             std::int64_t toLength) const {
  const auto length = static_cast<std::int64_t>(samples.size());
  // startAt must index an existing sample, so an empty span always fails here.
  if (startAt < 0 || startAt >= length) {
    Logging::error("startIndex is outside the buffer size");
    return std::nullopt;
  }
  runtime::MultiArray window({toLength}, runtime::DataType::float32);  // zero-filled
  // Copies at most toLength samples; for example, 100 samples with startAt 80 and toLength 50 copy
  // 20 samples and leave 30 zeros after them.
  const std::int64_t end = std::min(startAt + toLength, length);
  std::copy(samples.begin() + startAt, samples.begin() + end,
            static_cast<float*>(window.dataPointer()));
  return window;
}

}  // namespace hushscribe::whisper
