// Records through a real PulseAudio server of the test's own, fed with synthesised speech.
#include "platform/linux/pulse_capture_recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <numeric>
#include <vector>

#include "audio/file_audio_recorder.h"
#include "platform/linux/linux_permissions.h"
#include "tests/support/private_pulse_server.h"

namespace hushscribe {
namespace {

namespace fs = std::filesystem;
using testing::PrivatePulseServer;

struct Sound {
  int sampleRate = 0;
  int channels = 0;
  int format = 0;
  std::vector<float> samples;
};

Sound readSound(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  Sound sound{info.samplerate, info.channels, info.format,
              std::vector<float>(static_cast<size_t>(info.frames * info.channels))};
  sf_readf_float(file, sound.samples.data(), info.frames);
  sf_close(file);
  return sound;
}

bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(30000) && process.exitCode() == 0;
}

double correlationAt(const std::vector<float>& haystack, const std::vector<float>& needle,
                     size_t lag) {
  double dot = 0, haystackEnergy = 0, needleEnergy = 0;
  for (size_t i = 0; i < needle.size(); ++i) {
    dot += double(haystack[lag + i]) * needle[i];
    haystackEnergy += double(haystack[lag + i]) * haystack[lag + i];
    needleEnergy += double(needle[i]) * needle[i];
  }
  return haystackEnergy > 0 ? dot / std::sqrt(haystackEnergy * needleEnergy) : 0;
}

// The largest normalised cross-correlation of `needle` within `haystack`: a coarse search on
// pairs of samples, refined at the full rate around the best coarse lag.
double bestCorrelation(const std::vector<float>& haystack, const std::vector<float>& needle) {
  if (needle.size() > haystack.size()) return 0;
  const auto halve = [](const std::vector<float>& samples) {
    std::vector<float> half;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) half.push_back(samples[i] + samples[i + 1]);
    return half;
  };
  const auto coarseHaystack = halve(haystack);
  const auto coarseNeedle = halve(needle);
  size_t coarseLag = 0;
  double coarseBest = -1;
  for (size_t lag = 0; lag + coarseNeedle.size() <= coarseHaystack.size(); ++lag) {
    if (const double c = correlationAt(coarseHaystack, coarseNeedle, lag); c > coarseBest) {
      coarseBest = c;
      coarseLag = lag;
    }
  }
  double best = 0;
  const size_t from = coarseLag * 2 >= 4 ? coarseLag * 2 - 4 : 0;
  for (size_t lag = from; lag <= coarseLag * 2 + 4 && lag + needle.size() <= haystack.size();
       ++lag) {
    best = std::max(best, correlationAt(haystack, needle, lag));
  }
  return best;
}

// Plays a file into the speech sink, reading the meter every 80 ms as the dictation controller
// does, and returns the loudest reading.
float loudestWhilePlaying(RecorderMeter& meter, const fs::path& file) {
  QProcess player;
  player.start("paplay", {"--device=speech", QString::fromStdString(file.string())});
  meter.updateMeters();  // start a fresh span
  float loudest = -200;
  while (!player.waitForFinished(80)) {
    meter.updateMeters();
    loudest = std::max(loudest, meter.averagePower(0));
  }
  EXPECT_EQ(player.exitCode(), 0) << file;
  return loudest;
}

class PulseRecordingTest : public ::testing::Test {
 protected:
  fs::path path(const char* name) const { return fs::path(temp.path().toStdString()) / name; }
  FileAudioRecorder makeRecorder() {
    return FileAudioRecorder([this] { return path("HushscribeRecordings"); },
                             PulseCaptureRecorder::create);
  }

  QTemporaryDir temp;
};

TEST_F(PulseRecordingTest, RecordsTheSpokenWordsAsSixteenKilohertzMonoPcm) {
  PrivatePulseServer pulse(PrivatePulseServer::Input::speechSink);
  ASSERT_TRUE(pulse.isRunning());
  ASSERT_TRUE(run("espeak-ng", {"-w", QString::fromStdString(path("speech.wav").string()),
                                "Please insert this sentence into the text field"}));
  ASSERT_TRUE(run("sox", {QString::fromStdString(path("speech.wav").string()), "-r", "16000",
                          QString::fromStdString(path("reference.wav").string())}));
  ASSERT_TRUE(
      run("sox", {"-n", "-r", "22050", "-c", "1",
                  QString::fromStdString(path("silence.wav").string()), "trim", "0", "0.6"}));

  auto recorder = makeRecorder();
  recorder.start();
  RecorderMeter* meter = recorder.recorder();
  ASSERT_NE(meter, nullptr);
  EXPECT_TRUE(meter->isRecording());

  const float silence = loudestWhilePlaying(*meter, path("silence.wav"));
  const float speech = loudestWhilePlaying(*meter, path("speech.wav"));
  QThread::msleep(200);
  const fs::path recording = recorder.stop();

  EXPECT_LT(silence, -60);
  EXPECT_GT(speech, -30) << "the meter reads speech levels while speech plays";

  const Sound recorded = readSound(recording);
  EXPECT_EQ(recorded.sampleRate, 16000);
  EXPECT_EQ(recorded.channels, 1);
  EXPECT_EQ(recorded.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const Sound reference = readSound(path("reference.wav"));
  ASSERT_FALSE(reference.samples.empty());
  ASSERT_GT(recorded.samples.size(), reference.samples.size());
  // The server may drop the first few milliseconds of a stream, so look for the sentence without
  // its first and last quarter second.
  const std::vector<float> middle(reference.samples.begin() + 4000, reference.samples.end() - 4000);
  EXPECT_GT(bestCorrelation(recorded.samples, middle), 0.95);
}

TEST_F(PulseRecordingTest, WithoutAnInputTheRecordingDoesNotStart) {
  PrivatePulseServer pulse(PrivatePulseServer::Input::none);
  ASSERT_TRUE(pulse.isRunning());
  auto recorder = makeRecorder();
  try {
    recorder.start();
    FAIL() << "started without an input";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Could not start audio recording");
  }
  EXPECT_EQ(recorder.recorder(), nullptr);
}

TEST_F(PulseRecordingTest, MicrophoneIsAuthorisedExactlyWhenCaptureWorks) {
  for (const auto input :
       {PrivatePulseServer::Input::speechSink, PrivatePulseServer::Input::none}) {
    PrivatePulseServer pulse(input);
    ASSERT_TRUE(pulse.isRunning());
    const bool available = input == PrivatePulseServer::Input::speechSink;
    LinuxPermissions permissions;
    EXPECT_EQ(permissions.microphoneAuthorization(),
              available ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied);
    std::optional<bool> granted;
    permissions.requestMicrophoneAccess([&](bool answer) { granted = answer; });
    EXPECT_EQ(granted, available);
  }
}

}  // namespace
}  // namespace hushscribe
