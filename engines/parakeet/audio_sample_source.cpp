/*
 * Copies sample ranges from any source through its samples() pointer, and builds the disk-backed
 * source, whose sample count is the mapped byte size divided by four.
 */
#include "engines/parakeet/audio_sample_source.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hushscribe::parakeet {

// Mapped bytes are read as floats with no byte swapping, so a big-endian host would misread them;
// the build stops there instead.
static_assert(std::endian::native == std::endian::little,
              "raw sample files hold little-endian floats and are mapped as they are");

void AudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                    std::int64_t count) const {
  const std::int64_t start = std::max<std::int64_t>(0, offset);
  // Example: 100 samples, offset 90 and count 20 give available 10, so 10 floats are copied;
  // offset 120 gives available -20 and nothing is copied.
  const std::int64_t available = sampleCount() - start;
  if (count <= 0 || available <= 0) return;
  std::memcpy(destination, samples() + start,
              static_cast<std::size_t>(std::min(count, available)) * sizeof(float));
}

// Member order matters here: file_ is moved in before fileURL_ reads its path, and mappedData_
// before sampleCount_ reads its size.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(files::MappedFile mappedData,
                                                         files::LiveTemporaryFile file)
    : mappedData_(std::move(mappedData)),
      file_(std::move(file)),
      fileURL_(file_.path()),
      sampleCount_(static_cast<std::int64_t>(mappedData_.bytes().size()) / floatStride) {}

void DiskBackedAudioSampleSource::cleanup() { file_.remove(); }

const float* DiskBackedAudioSampleSource::samples() const {
  // mmap hands out page-aligned memory, so the floats are suitably aligned.
  return reinterpret_cast<const float*>(mappedData_.bytes().data());
}

}  // namespace hushscribe::parakeet
