#include "audio/file_audio_recorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "audio/recorder_error.h"

namespace hushscribe {
namespace {

namespace fs = std::filesystem;

// Creates the file like the real recorder does, and fails on request.
class ScriptedRecorder final : public PlatformRecorder {
 public:
  ScriptedRecorder(fs::path location, bool starts)
      : location_(std::move(location)), starts_(starts) {}
  bool prepareToRecord() override {
    std::ofstream(location_) << "RIFF";
    return true;
  }
  bool record() override { return recording_ = starts_; }
  void stop() override { recording_ = false; }
  bool isRecording() const override { return recording_; }
  std::optional<RecorderError> failure() const override { return std::nullopt; }
  void updateMeters() override {}
  float averagePower(int) const override { return -20; }

 private:
  fs::path location_;
  bool starts_;
  bool recording_ = false;
};

class FileAudioRecorderTest : public ::testing::Test {
 protected:
  FileAudioRecorder makeRecorder() {
    return FileAudioRecorder([this] { return folder; },
                             [this](const fs::path& location) {
                               if (failCreation) throw std::runtime_error("no input device");
                               return std::make_unique<ScriptedRecorder>(location, starts);
                             });
  }

  QTemporaryDir temp;
  fs::path folder = fs::path(temp.path().toStdString()) / "HushscribeRecordings";
  bool starts = true;
  bool failCreation = false;
};

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.wav": groups of 8-4-4-4-12 upper-case hex digits.
bool isUpperCaseUuidWav(const std::string& name) {
  const std::string pattern = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.wav";
  if (name.size() != pattern.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool hex = (name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F');
    if (pattern[i] == 'X' ? !hex : name[i] != pattern[i]) return false;
  }
  return true;
}

std::string describeFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST_F(FileAudioRecorderTest, RecordsEachDictationIntoItsOwnPrivateFile) {
  auto recorder = makeRecorder();
  EXPECT_FALSE(fs::exists(folder)) << "the folder is created by the first recording only";
  recorder.start();
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_NE(recorder.recorder(), nullptr);
  const fs::path first = recorder.stop();
  EXPECT_EQ(recorder.recorder(), nullptr);
  EXPECT_EQ(recorder.currentURL(), std::nullopt);

  recorder.start();
  const fs::path second = recorder.stop();
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(isUpperCaseUuidWav(first.filename().string())) << first;
  EXPECT_EQ(first.parent_path(), folder);
}

TEST_F(FileAudioRecorderTest, StopWithoutRecordingFails) {
  auto recorder = makeRecorder();
  recorder.start();
  recorder.stop();
  EXPECT_EQ(describeFailure([&] { recorder.stop(); }), "No recording was in progress");
}

TEST_F(FileAudioRecorderTest, StartFailuresLeaveTheRecorderIdle) {
  auto recorder = makeRecorder();
  starts = false;
  EXPECT_EQ(describeFailure([&] { recorder.start(); }), "Could not start audio recording");
  EXPECT_EQ(recorder.recorder(), nullptr);
  EXPECT_EQ(recorder.currentURL(), std::nullopt);

  starts = true;
  failCreation = true;
  EXPECT_EQ(describeFailure([&] { recorder.start(); }), "no input device");
  EXPECT_EQ(recorder.currentURL(), std::nullopt);

  // A folder that cannot be created reports the file system's own error.
  std::ofstream(temp.filePath("blocker").toStdString()) << "x";
  FileAudioRecorder blocked(
      [this] { return fs::path(temp.filePath("blocker").toStdString()) / "sub"; },
      [](const fs::path&) -> std::unique_ptr<PlatformRecorder> { return {}; });
  EXPECT_NE(describeFailure([&] { blocked.start(); }), "no failure");
}

TEST_F(FileAudioRecorderTest, NoPrivateFolderFailsTheRecordingNotTheProgram) {
  FileAudioRecorder recorder(
      []() -> fs::path { throw std::runtime_error("planted folder"); },
      [](const fs::path&) -> std::unique_ptr<PlatformRecorder> { return {}; });
  EXPECT_EQ(describeFailure([&] { recorder.start(); }), "planted folder");
  recorder.deleteAllRecordings();
}

TEST_F(FileAudioRecorderTest, DeletingRecordings) {
  auto recorder = makeRecorder();
  recorder.deleteAllRecordings();  // no folder yet: nothing happens
  EXPECT_FALSE(fs::exists(folder));

  for (int i = 0; i < 3; ++i) {
    recorder.start();
    recorder.stop();
  }
  recorder.deleteRecording(folder / "not-there.wav");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  recorder.deleteAllRecordings();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace hushscribe
