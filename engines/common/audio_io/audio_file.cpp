#include "engines/common/audio_io/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "engines/common/audio_io/frame_capacity.h"

namespace hushscribe::audio_io {
namespace {

// Interleaved frames decoded per libsndfile call; keeps the scratch space small for long reads.
constexpr std::size_t kDecodeFrames = 4096;

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

AudioFileError cannotOpen(const std::filesystem::path& path, const std::string& reason) {
  return AudioFileError("Could not open audio file " + path.string() + ": " + reason);
}

struct OpenedFile {
  int fd;
  std::int64_t bytes;
};

// Only a regular file is read: a pipe or a device would block in open() or read() for as long
// as its writer pleases. It is looked at before it is opened, so that no device is ever opened,
// and again after, with an open that cannot block, in case it was swapped in between.
OpenedFile openRegularFile(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw cannotOpen(path, std::generic_category().message(errno));
  if (!S_ISREG(info.st_mode)) {
    throw cannotOpen(path, std::string("it is ") + kindOf(info.st_mode) + ", not a regular file");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw cannotOpen(path, std::generic_category().message(errno));
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw cannotOpen(path, "it is no longer a regular file");
  }
  // O_NONBLOCK means nothing to a regular file's reads, so the descriptor is left as it is.
  return {fd, static_cast<std::int64_t>(info.st_size)};
}

}  // namespace

void AudioFile::Closer::operator()(sf_private_tag* file) const { sf_close(file); }

AudioFile::AudioFile(const std::filesystem::path& path) : path_(path) {
  const OpenedFile opened = openRegularFile(path);
  SF_INFO info{};
  // libsndfile owns the descriptor from here: it closes it with the file, or at once when it
  // refuses the file.
  file_.reset(sf_open_fd(opened.fd, SFM_READ, &info, SF_TRUE));
  if (!file_) throw cannotOpen(path, sf_strerror(nullptr));
  if (info.samplerate < kMinimumSampleRate || info.samplerate > kMaximumSampleRate) {
    throw cannotOpen(path, "its sample rate of " + std::to_string(info.samplerate) +
                               " Hz is outside " + std::to_string(kMinimumSampleRate) + " to " +
                               std::to_string(kMaximumSampleRate) + " Hz");
  }
  if (info.channels > kMaximumChannelCount) {
    throw cannotOpen(path, "it has " + std::to_string(info.channels) + " channels, more than " +
                               std::to_string(kMaximumChannelCount));
  }
  processingFormat_ = AudioFormat::standard(static_cast<double>(info.samplerate),
                                            static_cast<uint32_t>(info.channels));
  // A header may claim more frames than the file's bytes can hold; only those bytes count.
  length_ = std::clamp<sf_count_t>(info.frames, 0,
                                   mostFramesIn(opened.bytes, info.format, info.channels));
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
  // Never past length(): whatever a decoder might deliver beyond it, the file cannot hold.
  frameCount = std::min(frameCount, static_cast<std::size_t>(length_ - position_));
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
