/*
 * Converts an open audio file pass by pass into mono float samples at a chosen rate, appending
 * each pass's output to a new raw file in the user's large temporary folder, then maps that file
 * as a DiskBackedAudioSampleSource. makeDiskBackedSource creates the file, builds a PcmConverter
 * from the file's processing format, and runs convertIntoFile, whose read callback pulls
 * 16384-frame passes until a read returns zero frames. Before a folder's first use in this
 * process, leftover files matching the streaming name pattern are swept once, guarded by a
 * process-wide mutex and a set of swept folders.
 */
#include "engines/parakeet/audio_source_factory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "engines/common/audio_io/audio_file.h"
#include "engines/common/audio_io/pcm_converter.h"
#include "engines/common/files/live_temporary_file.h"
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

// Throws AudioSourceError rather than handing back an empty buffer, naming the role and frame
// count in the message.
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
  // A write may take fewer bytes than asked, so the loop advances by what was written; EINTR
  // retries, and a zero return becomes EIO so the loop cannot spin forever.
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
  // Sized to hold one full pass after the rate change, never under 1024 frames: 44100 Hz to 16000
  // Hz gives ceil(16000 × 16384 / 44100) = ceil(5944.3) = 5945 frames.
  PcmBuffer output = allocatePassBuffer(
      target,
      std::max(kMinimumOutputFrames,
               static_cast<std::size_t>(std::ceil(
                   target.sampleRate * static_cast<double>(kPassFrames) / source.sampleRate))),
      "Output");

  // The converter calls back on this thread, so no lock guards these two.
  std::optional<std::string> readError;
  bool endOfFile = false;
  // Status starts as endOfStream, so once a read has returned zero frames every later call returns
  // null with endOfStream without reading again.
  const auto readNextPass = [&](std::size_t, ConverterInputStatus& status) -> const PcmBuffer* {
    status = ConverterInputStatus::endOfStream;
    if (endOfFile) return nullptr;
    try {
      file.read(input);
    } catch (const audio_io::AudioFileError& failure) {
      // A read failure is kept instead of being thrown through the converter and is reported as
      // noDataNow; the loop below throws it once convert returns.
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
    // Checked after convert and before writing, so the output of a pass that ended in a read
    // failure is never written.
    if (readError)
      throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
    // Only channel 0 is written, since the target has one channel; samples go out in native float
    // byte order.
    writeAll(fd, output.channelData(0), output.frameLength());
    total += static_cast<std::int64_t>(output.frameLength());
    // The end-of-stream pass is written before returning, so its final samples are kept.
    if (outcome.status == ConverterOutputStatus::endOfStream) return total;
  }
}

constexpr std::string_view kStreamingFilePrefix = "tidewell-streaming-";
constexpr std::string_view kStreamingFileSuffix = ".raw";

// "tidewell-streaming-", an upper-case UUID as randomUuidString() writes it, ".raw".
bool isStreamingFileName(std::string_view name) {
  // Each # takes a decimal digit or an upper-case A–F and every other position must match exactly,
  // so names with lower-case hex are not swept.
  constexpr std::string_view kUuidShape = "########-####-####-####-############";
  if (!name.starts_with(kStreamingFilePrefix) || !name.ends_with(kStreamingFileSuffix)) {
    return false;
  }
  name.remove_prefix(kStreamingFilePrefix.size());
  name.remove_suffix(kStreamingFileSuffix.size());
  return name.size() == kUuidShape.size() &&
         std::equal(name.begin(), name.end(), kUuidShape.begin(), [](char c, char shape) {
           return shape == '#'
                      ? std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')
                      : c == shape;
         });
}

// Sweeps a folder the first time this process uses it: what is left there from before is from
// runs that ended without cleaning up, and later files of this process are live and locked.
void removeStaleStreamingFilesOnce(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> swept;
  std::lock_guard lock(mutex);
  // insert reports whether the folder is new, so each folder is swept at most once per process,
  // even under concurrent calls.
  if (swept.insert(folder).second) {
    files::removeStaleTemporaryFiles(folder, isStreamingFileName);
  }
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_(logging::logger("AudioSourceFactory")) {}

void AudioSourceFactory::removeStaleStreamingFiles() {
  std::error_code unknown;
  // An error from exists counts as a missing folder, and the sweep is skipped.
  if (!std::filesystem::exists(files::userLargeTemporaryDirectoryLocation(), unknown)) return;
  try {
    removeStaleStreamingFilesOnce(files::userLargeTemporaryDirectory());
  } catch (const files::TemporaryFileError&) {
    // A folder that is not ours is not swept; a conversion into it reports it.
  }
}

std::unique_ptr<DiskBackedAudioSampleSource> AudioSourceFactory::makeDiskBackedSource(
    const std::filesystem::path& file, double targetSampleRate) {
  std::optional<AudioFile> audioFile;
  try {
    // A failure to open is logged and the same exception is rethrown unchanged.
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
  std::optional<files::LiveTemporaryFile> output;
  try {
    const std::filesystem::path folder = files::userLargeTemporaryDirectory();
    // The sweep runs before the new file is created, so it cannot remove the file this call is
    // about to write.
    removeStaleStreamingFilesOnce(folder);
    // A random UUID keeps concurrent conversions in one folder from sharing a name, and the name
    // fits isStreamingFileName.
    path = folder / (std::string(kStreamingFilePrefix) + randomUuidString() +
                     std::string(kStreamingFileSuffix));
    output.emplace(path);
  } catch (const files::TemporaryFileError& failure) {
    throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                             failure.path().string());
  } catch (const std::system_error&) {
    // path may still be empty here when the failure came before it was set.
    throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                             path.string());
  }

  auto converter = audio_io::PcmConverter::make(source, target);
  if (!converter) {
    throw AudioSourceError::processingFailed("Unsupported audio format " + source.description() +
                                             "; failed to create converter");
  }
  logger_->debug("Streaming conversion {}Hz×{}ch → {}Hz×{}ch", source.sampleRate,
                 source.channelCount, target.sampleRate, target.channelCount);

  std::int64_t total = 0;
  try {
    total = convertIntoFile(audioFile, *converter, output->fd());
  } catch (const std::exception& failure) {
    logger_->error("Streaming conversion failed before file mapping: {}", failure.what());
    throw;
  }

  std::error_code sizeUnknown;
  // The size is only logged; a failure to read it is ignored.
  const auto size = std::filesystem::file_size(path, sizeUnknown);
  if (!sizeUnknown) logger_->debug("Streaming audio temp file size={} bytes", size);
  logger_->debug("Streaming audio total samples={}", total);

  // Mapping comes after every write, through the descriptor output still owns until it moves into
  // the source.
  files::MappedFile mapped = files::MappedFile::map(output->fd());
  auto sampleSource =
      std::make_unique<DiskBackedAudioSampleSource>(std::move(mapped), std::move(*output));
  // A mismatch is only logged; the source keeps the count from the mapped size, which drops any
  // partial trailing float.
  if (sampleSource->sampleCount() != total) {
    logger_->warn("Mapped sample count mismatch (reported={}, tracked={}); continuing",
                  sampleSource->sampleCount(), total);
  }
  return sampleSource;
}

}  // namespace hushscribe::parakeet
