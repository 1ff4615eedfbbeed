#include "audio/file_audio_recorder.h"

#include <QUuid>
#include <system_error>

#include "audio/recorder_error.h"

namespace hushscribe {
namespace fs = std::filesystem;

FileAudioRecorder::FileAudioRecorder(fs::path recordingsDirectory, PlatformRecorderFactory factory)
    : recordingsDirectory_(std::move(recordingsDirectory)), makeRecorder_(std::move(factory)) {}

FileAudioRecorder::~FileAudioRecorder() {
  // A recording still running when the program ends is finished rather than left truncated.
  if (recorder_) recorder_->stop();
}

void FileAudioRecorder::start() {
  std::error_code ignored;
  if (!fs::exists(recordingsDirectory_, ignored)) {
    fs::create_directories(recordingsDirectory_);  // throws the file system's own error
    // Recordings are the user's speech: nobody else may list or read them.
    fs::permissions(recordingsDirectory_, fs::perms::owner_all, fs::perm_options::replace);
  }
  const std::string uuid =
      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  fs::path location = recordingsDirectory_ / (uuid + ".wav");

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
  std::error_code error;
  if (!fs::exists(recordingsDirectory_, error)) return;
  for (fs::directory_iterator it(recordingsDirectory_, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace hushscribe
