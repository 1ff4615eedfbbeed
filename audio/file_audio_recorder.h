#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio/audio_recorder.h"
#include "audio/platform_recorder.h"

namespace hushscribe {

// Records each dictation into its own WAVE file named by a new UUID in the recordings folder.
class FileAudioRecorder final : public AudioRecorder {
 public:
  // Finds the recordings folder; may throw when no private place for it exists. Asked when it is
  // first needed, so that such a failure shows up as a failed recording, not a failed start-up.
  using FolderLocator = std::function<std::filesystem::path()>;

  FileAudioRecorder(FolderLocator recordingsDirectory, PlatformRecorderFactory factory);
  ~FileAudioRecorder() override;

  void start() override;
  std::filesystem::path stop() override;
  void deleteRecording(const std::filesystem::path& location) noexcept override;
  void deleteAllRecordings() noexcept override;
  RecorderMeter* recorder() override { return recorder_.get(); }

  // Throws what the locator throws.
  const std::filesystem::path& recordingsDirectory();
  const std::optional<std::filesystem::path>& currentURL() const { return currentURL_; }

 private:
  PlatformRecorderFactory makeRecorder_;
  FolderLocator locateRecordingsDirectory_;
  std::optional<std::filesystem::path> recordingsDirectory_;
  std::unique_ptr<PlatformRecorder> recorder_;
  std::optional<std::filesystem::path> currentURL_;
};

}  // namespace hushscribe
