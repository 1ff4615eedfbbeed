#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "audio/audio_recorder.h"

namespace hushscribe {

// The platform's file-based recorder of one recording: 16 kHz mono 16-bit PCM WAVE, metering on.
class PlatformRecorder : public RecorderMeter {
 public:
  // Creates the file; false when it cannot.
  virtual bool prepareToRecord() = 0;
  // Starts capturing; false when recording did not start (no input device, access withdrawn).
  virtual bool record() = 0;
  // Ends capturing and returns once the file is complete.
  virtual void stop() = 0;
};

// Creates the recorder for a new file; throws the platform's own error when it cannot.
using PlatformRecorderFactory =
    std::function<std::unique_ptr<PlatformRecorder>(const std::filesystem::path& location)>;

}  // namespace hushscribe
