/*
 * Records the default input to a 16 kHz mono 16-bit WAVE file. The constructor creates the file,
 * and record() opens a PulseAudio record stream and starts capture() on a thread. capture() reads
 * 20 ms blocks, appends them to the file and adds their squared levels to sums guarded by
 * meterMutex_. updateMeters() turns those sums into a decibel level, and stop() ends the thread,
 * frees the stream and closes the file.
 */
#include "platform/linux/pulse_capture_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <system_error>

#include "engines/common/files/temporary_files.h"
#include "engines/common/logging.h"

namespace hushscribe {
namespace {

constexpr int kSampleRate = 16000;
// 20 ms per read: small enough that stopping never waits long and the meter stays live.
constexpr std::size_t kFramesPerRead = 320;
constexpr float kSilenceFloor = -160;

pa_sample_spec captureSpec() { return {PA_SAMPLE_S16LE, kSampleRate, 1}; }

pa_simple* openCaptureStream(int* error) {
  const pa_sample_spec spec = captureSpec();
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // 640 bytes, one read's worth, so the server hands data over in 20 ms pieces; a maxlength of all
  // ones leaves the buffer size to the server.
  attributes.fragsize = static_cast<std::uint32_t>(kFramesPerRead * sizeof(std::int16_t));
  return pa_simple_new(nullptr, "Hushscribe", PA_STREAM_RECORD, nullptr, "Dictation", &spec,
                       nullptr, &attributes, error);
}

}  // namespace

PulseCaptureRecorder::PulseCaptureRecorder(const std::filesystem::path& location) {
  // Exclusive creation: never write through a link or over a file someone placed there.
  const int fd = files::createExclusiveFile(location).release();
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_FILE;
  // With close_desc set, libsndfile owns the descriptor once the open succeeds and sf_close closes
  // it; only on failure is it closed here.
  file_ = sf_open_fd(fd, SFM_WRITE, &info, /*close_desc=*/SF_TRUE);
  if (file_ == nullptr) {
    ::close(fd);
    throw std::runtime_error("Could not create the recording file: " +
                             std::string(sf_strerror(nullptr)));
  }
}

PulseCaptureRecorder::~PulseCaptureRecorder() {
  stop();
  closeFile();
}

std::unique_ptr<PlatformRecorder> PulseCaptureRecorder::create(
    const std::filesystem::path& location) {
  return std::make_unique<PulseCaptureRecorder>(location);
}

bool PulseCaptureRecorder::prepareToRecord() { return file_ != nullptr; }

bool PulseCaptureRecorder::record() {
  // Refuses a second start while capturing, and any start after stop(), since stop() closes the
  // file.
  if (file_ == nullptr || capturing_) return false;
  int error = 0;
  stream_ = openCaptureStream(&error);
  if (stream_ == nullptr) {
    logging::logger("AudioRecorder")->warn("No capture stream: {}", pa_strerror(error));
    return false;
  }
  // Set before the thread starts, so capture()'s loop does not find it false and return at once.
  capturing_ = true;
  thread_ = std::jthread([this] { capture(); });
  return true;
}

void PulseCaptureRecorder::capture() {
  std::array<std::int16_t, kFramesPerRead> samples{};
  while (capturing_) {
    int error = 0;
    // Blocks until all 640 bytes of a block have arrived.
    if (pa_simple_read(stream_, samples.data(), sizeof(samples), &error) < 0) {
      logging::logger("AudioRecorder")->error("Capture stopped: {}", pa_strerror(error));
      // Set before capturing_ drops, so whoever sees the capture end also sees why.
      inputLost_ = true;
      capturing_ = false;
      break;
    }
    sf_write_short(file_, samples.data(), static_cast<sf_count_t>(samples.size()));
    double sum = 0;
    for (const std::int16_t s : samples) {
      // Scaled to [-1, 1): a sample of 16384 gives 0.5, whose square is 0.25.
      const double x = s / 32768.0;
      sum += x * x;
    }
    std::lock_guard lock(meterMutex_);
    sumOfSquares_ += sum;
    sampleCount_ += samples.size();
  }
}

void PulseCaptureRecorder::stop() {
  capturing_ = false;
  // Joining first means capture() no longer touches the stream or the file when they are freed
  // below.
  if (thread_.joinable()) thread_.join();
  if (stream_ != nullptr) {
    pa_simple_free(stream_);
    stream_ = nullptr;
  }
  closeFile();
}

void PulseCaptureRecorder::closeFile() {
  // Closing writes the final header sizes: the file is complete only after this.
  if (file_ != nullptr) {
    sf_close(file_);
    file_ = nullptr;
  }
}

bool PulseCaptureRecorder::isRecording() const { return capturing_; }

std::optional<RecorderError> PulseCaptureRecorder::failure() const {
  if (!inputLost_) return std::nullopt;
  return RecorderError(RecorderError::Case::inputLost);
}

void PulseCaptureRecorder::updateMeters() {
  std::lock_guard lock(meterMutex_);
  // With no samples since the last refresh, for example before recording starts, the level reads
  // as the floor.
  if (sampleCount_ == 0) {
    averagePower_ = kSilenceFloor;
    return;
  }
  const double meanSquare = sumOfSquares_ / static_cast<double>(sampleCount_);
  // The level is 10 times log10 of the mean square: samples all at ±16384 give 0.25, about -6
  // dBFS, while silence, with a mean square of 0, and anything under -160 give the floor.
  averagePower_ = meanSquare > 0
                      ? std::max(kSilenceFloor, static_cast<float>(10 * std::log10(meanSquare)))
                      : kSilenceFloor;
  sumOfSquares_ = 0;
  sampleCount_ = 0;
}

float PulseCaptureRecorder::averagePower(int channel) const {
  // The stream is mono, so only channel 0 has a level.
  if (channel != 0) return kSilenceFloor;
  std::lock_guard lock(meterMutex_);
  return averagePower_;
}

}  // namespace hushscribe
