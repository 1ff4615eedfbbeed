#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "audio/audio_recorder.h"
#include "audio/platform_recorder.h"

namespace hushscribe {

// Records each dictation into its own WAVE file named by a new UUID in the recordings folder.
class FileAudioRecorder final : public AudioRecorder {
 public:
  FileAudioRecorder(std::filesystem::path recordingsDirectory, PlatformRecorderFactory factory);
  ~FileAudioRecorder() override;

  void start() override;
  std::filesystem::path stop() override;
  void deleteRecording(const std::filesystem::path& location) noexcept override;
  void deleteAllRecordings() noexcept override;
  RecorderMeter* recorder() override { return recorder_.get(); }

  const std::filesystem::path& recordingsDirectory() const { return recordingsDirectory_; }
  const std::optional<std::filesystem::path>& currentURL() const { return currentURL_; }

 private:
  std::filesystem::path recordingsDirectory_;
  PlatformRecorderFactory makeRecorder_;
  std::unique_ptr<PlatformRecorder> recorder_;
  std::optional<std::filesystem::path> currentURL_;
};

}  // namespace hushscribe
