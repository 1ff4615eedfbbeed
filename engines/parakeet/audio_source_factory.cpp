#include "engines/parakeet/audio_source_factory.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include "engines/common/audio_io/audio_file.h"
#include "engines/common/audio_io/pcm_converter.h"
#include "engines/common/files/temporary_files.h"
#include "engines/common/logging.h"
#include "engines/common/uuid.h"

namespace hushscribe::parakeet {

using audio_io::AudioFile;
using audio_io::AudioFormat;
using audio_io::ConverterInputStatus;
using audio_io::ConverterOutputStatus;
using audio_io::PcmBuffer;

namespace {

constexpr std::size_t kPassFrames = 16384;
constexpr std::size_t kMinimumOutputFrames = 1024;

PcmBuffer allocatePassBuffer(const AudioFormat& format, std::size_t frames, const char* role) {
  auto buffer = PcmBuffer::make(format, frames);
  if (!buffer) {
    throw AudioSourceError::processingFailed("Failed to allocate " + std::string(role) +
                                             " buffer (" + std::to_string(frames) + " frames)");
  }
  return std::move(*buffer);
}

void writeAll(int fd, const float* samples, std::size_t count) {
  const auto* bytes = reinterpret_cast<const char*>(samples);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t written = ::write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      throw std::system_error(written < 0 ? errno : EIO, std::generic_category(),
                              "Could not write converted audio");
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Streams the whole file through the converter into fd; returns the number of samples written.
std::int64_t convertIntoFile(AudioFile& file, audio_io::PcmConverter& converter, int fd) {
  const AudioFormat& source = converter.inputFormat();
  const AudioFormat& target = converter.outputFormat();
  PcmBuffer input = allocatePassBuffer(source, kPassFrames, "Input");
  PcmBuffer output = allocatePassBuffer(
      target,
      std::max(kMinimumOutputFrames,
               static_cast<std::size_t>(std::ceil(
                   target.sampleRate * static_cast<double>(kPassFrames) / source.sampleRate))),
      "Output");

  // The converter calls back on this thread, so no lock guards these two.
  std::optional<std::string> readError;
  bool endOfFile = false;
  const auto readNextPass = [&](std::size_t, ConverterInputStatus& status) -> const PcmBuffer* {
    status = ConverterInputStatus::endOfStream;
    if (endOfFile) return nullptr;
    try {
      file.read(input);
    } catch (const audio_io::AudioFileError& failure) {
      readError = failure.what();
      status = ConverterInputStatus::noDataNow;
      return nullptr;
    }
    endOfFile = input.frameLength() == 0;
    if (endOfFile) return nullptr;
    status = ConverterInputStatus::haveData;
    return &input;
  };

  std::int64_t total = 0;
  for (;;) {
    const auto outcome = converter.convert(output, readNextPass);
    if (outcome.status == ConverterOutputStatus::error) {
      throw AudioSourceError::processingFailed("Audio conversion failed: " + outcome.error);
    }
    if (readError)
      throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
    writeAll(fd, output.channelData(0), output.frameLength());
    total += static_cast<std::int64_t>(output.frameLength());
    if (outcome.status == ConverterOutputStatus::endOfStream) return total;
  }
}

// Deletes the file when the scope is left before keep() was called.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemoveUnlessKept() {
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_(logging::logger("AudioSourceFactory")) {}

std::unique_ptr<DiskBackedAudioSampleSource> AudioSourceFactory::makeDiskBackedSource(
    const std::filesystem::path& file, double targetSampleRate) {
  std::optional<AudioFile> audioFile;
  try {
    audioFile.emplace(file);
  } catch (const std::exception& failure) {
    logger_->error("Streaming audio source creation failed: {}", failure.what());
    throw;
  }
  return makeDiskBackedSource(*audioFile, targetSampleRate);
}

std::unique_ptr<DiskBackedAudioSampleSource> AudioSourceFactory::makeDiskBackedSource(
    AudioFile& audioFile, double targetSampleRate) {
  const AudioFormat& source = audioFile.processingFormat();
  const AudioFormat target = AudioFormat::standard(targetSampleRate, 1);

  std::filesystem::path path;
  files::UniqueFd output;
  try {
    path = files::userLargeTemporaryDirectory() /
           ("tidewell-streaming-" + randomUuidString() + ".raw");
    output = files::createExclusiveFile(path);
  } catch (const files::TemporaryFileError& failure) {
    throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                             failure.path().string());
  } catch (const std::system_error&) {
    throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                             path.string());
  }
  RemoveUnlessKept removal(path);

  auto converter = audio_io::PcmConverter::make(source, target);
  if (!converter) {
    throw AudioSourceError::processingFailed("Unsupported audio format " + source.description() +
                                             "; failed to create converter");
  }
  logger_->debug("Streaming conversion {}Hz×{}ch → {}Hz×{}ch", source.sampleRate,
                 source.channelCount, target.sampleRate, target.channelCount);

  std::int64_t total = 0;
  try {
    total = convertIntoFile(audioFile, *converter, output.get());
  } catch (const std::exception& failure) {
    logger_->error("Streaming conversion failed before file mapping: {}", failure.what());
    throw;
  }

  std::error_code sizeUnknown;
  const auto size = std::filesystem::file_size(path, sizeUnknown);
  if (!sizeUnknown) logger_->debug("Streaming audio temp file size={} bytes", size);
  logger_->debug("Streaming audio total samples={}", total);

  files::MappedFile mapped = files::MappedFile::map(output.get());
  output.close();
  auto sampleSource = std::make_unique<DiskBackedAudioSampleSource>(std::move(mapped), path);
  if (sampleSource->sampleCount() != total) {
    logger_->warn("Mapped sample count mismatch (reported={}, tracked={}); continuing",
                  sampleSource->sampleCount(), total);
  }
  removal.keep();
  return sampleSource;
}

}  // namespace hushscribe::parakeet
