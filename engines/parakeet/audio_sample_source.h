#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engines/common/files/live_temporary_file.h"
#include "engines/common/files/mapped_file.h"

namespace hushscribe::parakeet {

// Random access to 16 kHz mono samples, however they are stored.
class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;

  virtual std::int64_t sampleCount() const = 0;
  // Copies min(count, sampleCount() - offset) samples from `offset` to `destination`. A negative
  // offset counts as 0; an offset at or past the end, or a count of 0 or less, copies nothing, so
  // the caller's (zero-filled) destination stays as it was.
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const;

 protected:
  // The first sample; may be null only when sampleCount() is 0.
  virtual const float* samples() const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }

 protected:
  const float* samples() const override { return samples_.data(); }

 private:
  std::vector<float> samples_;
};

// Samples in a raw little-endian float file, mapped read-only. Owns the file, which stays locked
// as in use while this object lives: cleanup() deletes it (the mapping stays readable until this
// object goes away), and so does this object's end at the latest. Safe to read from several
// threads at once.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
 public:
  static constexpr std::int64_t floatStride = 4;  // bytes per sample

  // `mappedData` is the mapping of `file`.
  DiskBackedAudioSampleSource(files::MappedFile mappedData, files::LiveTemporaryFile file);

  std::int64_t sampleCount() const override { return sampleCount_; }
  const std::filesystem::path& fileURL() const { return fileURL_; }
  // Deletes the file; a failure to delete is ignored.
  void cleanup();

 protected:
  const float* samples() const override;

 private:
  files::MappedFile mappedData_;
  files::LiveTemporaryFile file_;
  std::filesystem::path fileURL_;
  std::int64_t sampleCount_;
};

}  // namespace hushscribe::parakeet
