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
#include "audio/recorder_error.h"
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
  // Speaks `sentence` into "speech.wav" and returns it as the recorder should hear it: at 16 kHz.
  std::vector<float> speak(const char* sentence) const {
    if (!run("espeak-ng", {"-w", QString::fromStdString(path("speech.wav").string()), sentence}) ||
        !run("sox", {QString::fromStdString(path("speech.wav").string()), "-r", "16000",
                     QString::fromStdString(path("reference.wav").string())})) {
      return {};
    }
    return readSound(path("reference.wav")).samples;
  }

  QTemporaryDir temp;
};

// Whether `recorded` is a 16 kHz mono 16-bit recording that holds the sentence `reference`. The
// server may drop the first few milliseconds of a stream, so the sentence is looked for without
// its first and last quarter second.
::testing::AssertionResult holdsTheSentence(const Sound& recorded,
                                            const std::vector<float>& reference) {
  if (recorded.sampleRate != 16000 || recorded.channels != 1 ||
      recorded.format != (SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
    return ::testing::AssertionFailure()
           << "not 16 kHz mono 16-bit WAVE: " << recorded.sampleRate << " Hz, " << recorded.channels
           << " channels, format " << std::hex << recorded.format;
  }
  if (reference.size() <= 8000 || recorded.samples.size() < reference.size()) {
    return ::testing::AssertionFailure()
           << recorded.samples.size() << " samples recorded, " << reference.size() << " spoken";
  }
  const std::vector<float> middle(reference.begin() + 4000, reference.end() - 4000);
  if (const double c = bestCorrelation(recorded.samples, middle); c <= 0.95) {
    return ::testing::AssertionFailure() << "best correlation with the sentence " << c;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(PulseRecordingTest, RecordsTheSpokenWordsAsSixteenKilohertzMonoPcm) {
  PrivatePulseServer pulse(PrivatePulseServer::Input::speechSink);
  ASSERT_TRUE(pulse.isRunning());
  const std::vector<float> reference = speak("Please insert this sentence into the text field");
  ASSERT_FALSE(reference.empty());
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
  EXPECT_FALSE(meter->failure().has_value());
  const fs::path recording = recorder.stop();

  EXPECT_LT(silence, -60);
  EXPECT_GT(speech, -30) << "the meter reads speech levels while speech plays";
  EXPECT_TRUE(holdsTheSentence(readSound(recording), reference));
}

// Unplugging the microphone and the sound server going away both end the capture; the recording
// keeps what was said before, and the recorder says why it ended.
TEST_F(PulseRecordingTest, LosingTheInputEndsTheRecordingWithWhatWasCaptured) {
  const std::vector<float> reference = speak("Keep the words said so far");
  ASSERT_FALSE(reference.empty());
  for (const bool serverGone : {false, true}) {
    SCOPED_TRACE(serverGone ? "server gone" : "input removed");
    PrivatePulseServer pulse(PrivatePulseServer::Input::speechSink);
    ASSERT_TRUE(pulse.isRunning());
    auto recorder = makeRecorder();
    recorder.start();
    RecorderMeter* meter = recorder.recorder();
    ASSERT_NE(meter, nullptr);
    ASSERT_TRUE(pulse.play(path("speech.wav").string()));
    QThread::msleep(200);
    ASSERT_TRUE(meter->isRecording());

    if (serverGone) {
      pulse.crash();
    } else {
      ASSERT_TRUE(pulse.removeSpeechSink());
    }
    QElapsedTimer waited;
    waited.start();
    while (meter->isRecording() && waited.elapsed() < 5000) QThread::msleep(10);
    EXPECT_FALSE(meter->isRecording());
    const auto failure = meter->failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errorCase(), RecorderError::Case::inputLost);
    EXPECT_STREQ(failure->what(), "The recording stopped: the microphone is no longer available.");

    const fs::path recording = recorder.stop();
    EXPECT_TRUE(holdsTheSentence(readSound(recording), reference));
  }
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

TEST(MicrophonePermission, AuthorisedExactlyWhenTheServerHasAUsableDefaultInput) {
  enum class Then { nothing, inputRemoved, serverGone, serverStalled };
  struct Case {
    const char* name;
    PrivatePulseServer::Input input;
    Then then;
    bool authorised;
  };
  const Case cases[] = {
      {"an input", PrivatePulseServer::Input::speechSink, Then::nothing, true},
      {"no input", PrivatePulseServer::Input::none, Then::nothing, false},
      {"input removed", PrivatePulseServer::Input::speechSink, Then::inputRemoved, false},
      {"no server", PrivatePulseServer::Input::speechSink, Then::serverGone, false},
      // The question is asked on the main thread, so an answer that never comes counts as no.
      {"stalled server", PrivatePulseServer::Input::speechSink, Then::serverStalled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivatePulseServer pulse(c.input);
    ASSERT_TRUE(pulse.isRunning());
    if (c.then == Then::inputRemoved) {
      ASSERT_TRUE(pulse.removeSpeechSink());
    }
    if (c.then == Then::serverGone) pulse.crash();
    if (c.then == Then::serverStalled) pulse.freeze();

    LinuxPermissions permissions;
    EXPECT_EQ(permissions.microphoneAuthorization(),
              c.authorised ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied);
    int answers = 0;
    bool granted = !c.authorised;
    permissions.requestMicrophoneAccess([&](bool answer) {
      ++answers;
      granted = answer;
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(granted, c.authorised);
  }
}

// Asking must not look like listening: a capture stream shows the desktop an application that
// records, and the question is asked at start-up and on every press.
TEST(MicrophonePermission, AskingOpensNoCaptureStream) {
  PrivatePulseServer pulse(PrivatePulseServer::Input::speechSink);
  ASSERT_TRUE(pulse.isRunning());
  // The server's announcements of new capture streams, one a line.
  const auto newCaptureStreams = [](const std::optional<QStringList>& events) {
    return events ? events->filter("Event 'new' on source-output").join('\n').toStdString()
                  : "the server's announcements could not be followed";
  };
  LinuxPermissions permissions;
  const auto asking = pulse.eventsDuring([&] {
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    permissions.requestMicrophoneAccess([](bool granted) { EXPECT_TRUE(granted); });
  });
  EXPECT_EQ(newCaptureStreams(asking), "");

  // The same watch does see a stream when one is opened: recording opens exactly one.
  QTemporaryDir temp;
  FileAudioRecorder recorder([&] { return fs::path(temp.filePath("rec").toStdString()); },
                             PulseCaptureRecorder::create);
  const auto recording = pulse.eventsDuring([&] { recorder.start(); });
  EXPECT_EQ(newCaptureStreams(recording), "Event 'new' on source-output #0");

  const auto askingWhileRecording =
      pulse.eventsDuring([&] { permissions.microphoneAuthorization(); });
  EXPECT_EQ(newCaptureStreams(askingWhileRecording), "");
  recorder.stop();
}

}  // namespace
}  // namespace hushscribe
