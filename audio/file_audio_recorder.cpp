#include "audio/file_audio_recorder.h"

#include <system_error>
#include <utility>

#include "audio/recorder_error.h"
#include "engines/common/files/temporary_files.h"
#include "engines/common/uuid.h"

namespace hushscribe {
namespace fs = std::filesystem;

FileAudioRecorder::FileAudioRecorder(FolderLocator recordingsDirectory,
                                     PlatformRecorderFactory factory)
    : makeRecorder_(std::move(factory)),
      locateRecordingsDirectory_(std::move(recordingsDirectory)) {}

const fs::path& FileAudioRecorder::recordingsDirectory() {
  if (!recordingsDirectory_) recordingsDirectory_ = locateRecordingsDirectory_();
  return *recordingsDirectory_;
}

FileAudioRecorder::~FileAudioRecorder() {
  // A recording still running when the program ends is finished rather than left truncated.
  if (recorder_) recorder_->stop();
}

void FileAudioRecorder::start() {
  const fs::path& folder = recordingsDirectory();
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) {
    fs::create_directories(folder.parent_path());  // throws the file system's own error
    // Recordings are the user's speech: nobody else may list or read them.
    files::ensurePrivateDirectory(folder);
  }
  fs::path location = folder / (randomUuidString() + ".wav");

  auto created = makeRecorder_(location);
  if (!created->prepareToRecord() || !created->record()) {
    throw RecorderError(RecorderError::Case::failedToStart);
  }
  recorder_ = std::move(created);
  currentURL_ = std::move(location);
}

fs::path FileAudioRecorder::stop() {
  if (!recorder_ || !currentURL_) throw RecorderError(RecorderError::Case::notRecording);
  recorder_->stop();
  recorder_.reset();
  return *std::exchange(currentURL_, std::nullopt);
}

void FileAudioRecorder::deleteRecording(const fs::path& location) noexcept {
  std::error_code ignored;
  fs::remove(location, ignored);
}

void FileAudioRecorder::deleteAllRecordings() noexcept {
  fs::path folder;
  try {
    folder = recordingsDirectory();
  } catch (...) {
    return;  // no folder could be found, so there is nothing in it
  }
  std::error_code error;
  if (!fs::exists(folder, error)) return;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace hushscribe
