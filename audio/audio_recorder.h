#pragma once

#include <filesystem>
#include <optional>

#include "audio/recorder_error.h"

namespace hushscribe {

// The platform recorder of the recording in progress, as far as the controller watches it: its
// level, and whether it has lost its input.
class RecorderMeter {
 public:
  virtual ~RecorderMeter() = default;

  virtual bool isRecording() const = 0;
  // Why capturing ended on its own, if it did. The samples captured until then stay in the file,
  // which stop() still completes. Safe to ask from the main thread while the capture runs.
  virtual std::optional<RecorderError> failure() const = 0;
  // Takes the audio captured since the previous refresh as the span the next reading describes.
  virtual void updateMeters() = 0;
  // Average power of a channel over the refreshed span, in dB relative to full scale.
  virtual float averagePower(int channel) const = 0;
};

// Records the microphone into one temporary sound file per dictation. All calls are synchronous
// and made on the main thread.
class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;

  // Begins a new recording; throws RecorderError or the platform's own failure.
  virtual void start() = 0;
  // Ends the recording and returns its complete file; throws RecorderError(notRecording).
  virtual std::filesystem::path stop() = 0;
  virtual void deleteRecording(const std::filesystem::path& location) noexcept = 0;
  virtual void deleteAllRecordings() noexcept = 0;
  // The recorder of the recording in progress; null when idle.
  virtual RecorderMeter* recorder() = 0;
};

}  // namespace hushscribe
