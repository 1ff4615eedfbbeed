#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engines/common/audio_io/audio_file.h"
#include "engines/parakeet/audio_sample_source.h"

namespace hushscribe::parakeet {

class AudioSourceError : public std::runtime_error {
 public:
  static AudioSourceError processingFailed(const std::string& message) {
    return AudioSourceError("Processing failed: " + message);
  }

 private:
  using std::runtime_error::runtime_error;
};

// Converts long recordings to mono float samples on disk, pass by pass, so that they never have to
// exist as one array in memory.
class AudioSourceFactory {
 public:
  AudioSourceFactory();

  // Deletes the streaming files that runs which ended without cleaning up left in the user's
  // folder for large temporary files, when that folder exists; a file another process is
  // converting into stays. For a program's start-up: a conversion sweeps a folder the first time
  // this process uses it anyway.
  static void removeStaleStreamingFiles();

  // Converts the file into a new raw float file in the user's folder for large temporary files
  // and maps it. The caller owns the result, which deletes the file on cleanup() or at its end.
  // Throws audio_io::AudioFileError when the file cannot be opened, AudioSourceError when the
  // conversion fails, std::system_error when the temporary file cannot be written or mapped; the
  // temporary file is gone after any failure.
  std::unique_ptr<DiskBackedAudioSampleSource> makeDiskBackedSource(
      const std::filesystem::path& file, double targetSampleRate);
  // The same for a file already open, from where it stands to its end.
  std::unique_ptr<DiskBackedAudioSampleSource> makeDiskBackedSource(audio_io::AudioFile& file,
                                                                    double targetSampleRate);

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace hushscribe::parakeet
