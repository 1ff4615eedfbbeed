#include "engines/common/audio_io/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace hushscribe::audio_io {
namespace {

// Interleaved frames decoded per libsndfile call; keeps the scratch space small for long reads.
constexpr std::size_t kDecodeFrames = 4096;

}  // namespace

void AudioFile::Closer::operator()(sf_private_tag* file) const { sf_close(file); }

AudioFile::AudioFile(const std::filesystem::path& path) : path_(path) {
  SF_INFO info{};
  file_.reset(sf_open(path.c_str(), SFM_READ, &info));
  if (!file_) {
    throw AudioFileError("Could not open audio file " + path.string() + ": " +
                         sf_strerror(nullptr));
  }
  processingFormat_ = AudioFormat::standard(static_cast<double>(info.samplerate),
                                            static_cast<uint32_t>(info.channels));
  if (!processingFormat_.isValid()) {
    throw AudioFileError("Could not open audio file " + path.string() + ": no usable audio format");
  }
  length_ = std::max<sf_count_t>(0, info.frames);
}

AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

std::string AudioFile::failure(const std::string& what) const {
  return what + " " + path_.string() + ": " + sf_strerror(file_.get());
}

void AudioFile::setFramePosition(std::int64_t frame) {
  if (frame < 0 || frame > length_ || sf_seek(file_.get(), frame, SEEK_SET) < 0) {
    throw AudioFileError(failure("Could not seek to frame " + std::to_string(frame) + " in"));
  }
  position_ = frame;
}

void AudioFile::read(PcmBuffer& buffer, std::size_t frameCount) {
  if (buffer.format() != processingFormat_ || frameCount > buffer.frameCapacity()) {
    throw AudioFileError("Buffer does not fit the processing format of " + path_.string());
  }
  const std::size_t channels = processingFormat_.channelCount;
  std::vector<float> interleaved(std::min(frameCount, kDecodeFrames) * channels);
  std::size_t done = 0;
  while (done < frameCount) {
    const std::size_t wanted = std::min(frameCount - done, kDecodeFrames);
    const sf_count_t got =
        sf_readf_float(file_.get(), interleaved.data(), static_cast<sf_count_t>(wanted));
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR) throw AudioFileError(failure("Could not read"));
    for (std::size_t c = 0; c < channels; ++c) {
      float* channel = buffer.channelData(static_cast<uint32_t>(c)) + done;
      for (sf_count_t f = 0; f < got; ++f) channel[f] = interleaved[f * channels + c];
    }
    done += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < wanted) break;
  }
  buffer.setFrameLength(done);
  position_ += static_cast<std::int64_t>(done);
}

}  // namespace hushscribe::audio_io
