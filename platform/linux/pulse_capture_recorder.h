#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/platform_recorder.h"

struct sf_private_tag;
struct pa_simple;

namespace hushscribe {

// Captures the default input through PulseAudio (or PipeWire's PulseAudio server) as 16 kHz mono
// 16-bit samples and writes them to a WAVE file on a capture thread, metering as it goes.
class PulseCaptureRecorder final : public PlatformRecorder {
 public:
  // Creates the file exclusively; throws std::system_error when it cannot.
  explicit PulseCaptureRecorder(const std::filesystem::path& location);
  ~PulseCaptureRecorder() override;

  bool prepareToRecord() override;
  bool record() override;
  void stop() override;

  bool isRecording() const override;
  std::optional<RecorderError> failure() const override;
  void updateMeters() override;
  float averagePower(int channel) const override;

  static std::unique_ptr<PlatformRecorder> create(const std::filesystem::path& location);

 private:
  void capture();
  void closeFile();

  sf_private_tag* file_ = nullptr;
  pa_simple* stream_ = nullptr;
  std::jthread thread_;
  std::atomic<bool> capturing_ = false;
  std::atomic<bool> inputLost_ = false;

  mutable std::mutex meterMutex_;
  double sumOfSquares_ = 0;  // of samples scaled to [-1, 1), since the last refresh
  std::size_t sampleCount_ = 0;
  float averagePower_ = -160;  // dBFS of the span before the last refresh
};

}  // namespace hushscribe
