#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engines/common/audio_io/audio_format.h"
#include "engines/common/audio_io/pcm_buffer.h"

struct sf_private_tag;

namespace hushscribe::audio_io {

// A sound file that cannot be opened, positioned or read.
class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads any sound file libsndfile knows (WAV, FLAC, OGG, AIFF, ...) as 32-bit float frames at the
// file's own rate and channel count. Integer files come out scaled to [-1, 1).
class AudioFile {
 public:
  // Rates and channel counts a file may have. Outside them a file costs more to convert than
  // it holds (one second at 1 Hz is 16000 samples at 16 kHz) or is no recording of speech.
  static constexpr int kMinimumSampleRate = 4000;
  static constexpr int kMaximumSampleRate = 768000;
  static constexpr int kMaximumChannelCount = 64;

  // Throws AudioFileError, naming the file and what is wrong, when it is missing, not a regular
  // file (a folder, pipe or device is refused without waiting on it), not a sound file, or has
  // a rate or channel count outside the bounds above.
  explicit AudioFile(const std::filesystem::path& path);
  ~AudioFile();
  AudioFile(AudioFile&&) noexcept;
  AudioFile& operator=(AudioFile&&) noexcept;

  // Float, non-interleaved, at the file's rate and channel count: the format reads deliver.
  const AudioFormat& processingFormat() const { return processingFormat_; }
  // Frames in the file: what its header says, but never more than its bytes can hold.
  std::int64_t length() const { return length_; }
  // Where the next read starts.
  std::int64_t framePosition() const { return position_; }
  // Throws AudioFileError outside 0 ... length().
  void setFramePosition(std::int64_t frame);

  // Reads up to frameCount frames at the current position, and never past length(), into the
  // buffer, whose frame length becomes the number read (0 at the end of the file). Throws
  // AudioFileError when the buffer's format differs from processingFormat(), frameCount exceeds its
  // capacity, or decoding fails.
  void read(PcmBuffer& buffer, std::size_t frameCount);
  void read(PcmBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

 private:
  std::string failure(const std::string& what) const;

  struct Closer {
    void operator()(sf_private_tag* file) const;
  };
  std::filesystem::path path_;
  std::unique_ptr<sf_private_tag, Closer> file_;
  AudioFormat processingFormat_;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace hushscribe::audio_io
