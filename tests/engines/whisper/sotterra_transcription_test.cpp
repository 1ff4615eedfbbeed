/*
 * Runs Sotterra end to end on a scripted model set that turns each 1 s window into one fixed
 * sentence, feeding it a square-wave tone instead of speech. The tests cover file transcription
 * and its state callbacks, voice-activity chunking laid out on the recording's timeline, and
 * batches with per-item options in which one failing item leaves the others intact. A gating
 * feature extractor counts how many windows are worked on at once, which shows the batch's worker
 * count at work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engines/whisper/feature_extractor.h"
#include "engines/whisper/sotterra.h"
#include "engines/whisper/whisper_error.h"
#include "tests/support/temporary_folder.h"
#include "tools/tone_model_set.h"
#include "tools/whisper_scripted_model_set.h"

namespace hushscribe::whisper {
namespace {

// The scripted model set (1 s windows; one sentence per window), written once per program.
const std::filesystem::path& scriptedModels() {
  // A function-local static, so the set is written once, on first use, and C++ makes that
  // initialization thread-safe. The unique_ptr keeps the TemporaryFolder, and so the files, alive
  // until the program exits.
  static const auto written = [] {
    auto folder = std::make_unique<testing::TemporaryFolder>();
    tools::writeWhisperScriptedModelSet(folder->path());
    return folder;
  }();
  return written->path();
}

std::vector<float> tone(double seconds) {
  // 16000 samples per second, so 2.5 s gives 40000 samples.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  // A square wave of ±0.3 with a 40-sample period, which is 400 Hz at 16 kHz. It has no pause, so
  // voice activity detection finds no silence to cut at.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 40 < 20 ? 0.3f : -0.3f;
  return samples;
}

class SotterraTranscription : public ::testing::Test {
 protected:
  // Each test gets a fresh engine on the scripted set with default options.
  Sotterra engine{SotterraConfig{.modelFolder = scriptedModels().string()}};
};

TEST_F(SotterraTranscription, AFileReportsItsPhasesAndFailsBeforeTranscribingWhenUnreadable) {
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "tone.wav";
  tools::writeWave(file, tone(2.5), 16000);
  std::vector<TranscriptionState> states;
  engine.setTranscriptionStateCallback([&](TranscriptionState state) { states.push_back(state); });

  // 2.5 s of tone yields two sentences. A half second alone yields no window, as the batch test
  // shows, so the tail adds nothing.
  const auto results = engine.transcribe(file, DecodingOptions{.withoutTimestamps = true});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->text(),
            std::string(tools::kWhisperSentence) + " " + tools::kWhisperSentence);
  EXPECT_GT(results[0]->timings().audioLoading, 0.0);
  EXPECT_EQ(states, (std::vector{TranscriptionState::convertingAudio,
                                 TranscriptionState::transcribing, TranscriptionState::finished}));

  states.clear();
  const auto missing = folder.path() / "missing.wav";
  try {
    engine.transcribe(missing);
    ADD_FAILURE();
  } catch (const WhisperError& error) {
    EXPECT_EQ(error,
              WhisperError::loadAudioFailed("Resource path does not exist " + missing.string()));
  }
  // A missing file fails while audio is being converted, so transcribing is never reported.
  EXPECT_EQ(states, (std::vector{TranscriptionState::convertingAudio}));
}

// 3.5 s of tone gives three chunks starting at 0, 1 and 2 s. Each seek is in samples, for example
// chunk 2 at 2 × 16000 = 32000, and each segment spans 1 s from there.
TEST_F(SotterraTranscription, VoiceActivityChunksAreTranscribedAsABatchOnTheRecordingsTimeline) {
  // No pause in the tone: chunks are cut at the window's length, the last half second dropped.
  // The task's own padding is halved so that a one-window chunk is decoded.
  const auto results =
      engine.transcribe(tone(3.5), DecodingOptions{.withoutTimestamps = true,
                                                   .windowClipTime = 0.5f,
                                                   .concurrentWorkerCount = 2,
                                                   .chunkingStrategy = ChunkingStrategy::vad});
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i]->text(), tools::kWhisperSentence) << i;
    EXPECT_EQ(results[i]->seekTime(), static_cast<float>(i)) << i;
    const auto segments = results[i]->segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].seek, static_cast<int>(i) * 16000);
    EXPECT_FLOAT_EQ(segments[0].start, static_cast<float>(i));
    EXPECT_FLOAT_EQ(segments[0].end, static_cast<float>(i + 1));
  }
}

TEST_F(SotterraTranscription, ABatchAnswersInInputOrderAndOneFailureSparesTheOthers) {
  const DecodingOptions fine{.withoutTimestamps = true, .concurrentWorkerCount = 2};
  DecodingOptions pastTheEnd = fine;
  // Clip times from 5 to 9 s lie past the 2.5 s of audio. Only this item fails, with "Audio
  // samples are nil".
  pastTheEnd.clipTimestamps = {5.0f, 9.0f};
  const auto answers = engine.transcribeBatch({tone(2.5), tone(2.5), tone(3.5), tone(0.5)},
                                              {fine, pastTheEnd, fine, std::nullopt});
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[0].ok());
  EXPECT_EQ(answers[0].value().front()->segments().size(), 2u);
  ASSERT_FALSE(answers[1].ok());
  EXPECT_EQ(answers[1].errorDescription(), "Audio samples are nil");
  ASSERT_TRUE(answers[2].ok());
  EXPECT_EQ(answers[2].value().front()->segments().size(), 3u);
  ASSERT_TRUE(answers[3].ok());
  EXPECT_EQ(answers[3].value().front()->text(), "") << "no window in half a second";
}

// The set's own mel spectrogram, behind a gate that holds each window until a second one is being
// worked on too, and counts how many are at once.
class PairingFeatureExtractor : public FeatureExtracting {
 public:
  // Wraps the set's real mel spectrogram model on CPU, so the features are the same as without the
  // gate.
  PairingFeatureExtractor() {
    inner_.loadModel(scriptedModels() / "MelSpectrogram.mlmodelc", runtime::ComputeUnits::cpuOnly,
                     false);
  }
  std::optional<std::int64_t> melCount() const override { return inner_.melCount(); }
  std::optional<std::int64_t> windowSamples() const override { return inner_.windowSamples(); }
  std::optional<runtime::MultiArray> logMelSpectrogram(const runtime::MultiArray& audio,
                                                       const std::stop_token& stop) const override {
    {
      // Counts the window that enters and records the peak. Waking any waiting thread lets a
      // single window proceed as soon as a second one arrives.
      std::unique_lock lock(mutex_);
      ++inside_;
      mostAtOnce_ = std::max(mostAtOnce_, inside_);
      paired_.notify_all();
      // A deadline against a hang only: the batch under test pairs every window.
      paired_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_ >= 2; });
    }
    // The real extraction runs outside the lock, so paired windows extract at the same time.
    auto features = inner_.logMelSpectrogram(audio, stop);
    std::lock_guard lock(mutex_);
    // Decremented only after extraction, so inside_ counts the windows being worked on and not
    // just those at the gate.
    --inside_;
    return features;
  }
  int mostAtOnce() const {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }

 private:
  FeatureExtractor inner_;
  // Mutable because logMelSpectrogram is const but has to update the gate.
  mutable std::mutex mutex_;
  mutable std::condition_variable paired_;
  mutable int inside_ = 0;
  mutable int mostAtOnce_ = 0;
};

// Four arrays of 1.5 s give one window each. The largest worker count among the options, 2,
// applies to the whole batch. With one worker the gate would time out and the peak would be 1;
// more than two workers could push the peak past 2.
TEST(SotterraBatchWorkers, TranscribeAsManyArraysAtOnceAsTheOptionsAllow) {
  const auto features = std::make_shared<PairingFeatureExtractor>();
  Sotterra engine(
      SotterraConfig{.modelFolder = scriptedModels().string(), .featureExtractor = features});
  const DecodingOptions twoWorkers{.withoutTimestamps = true, .concurrentWorkerCount = 2};
  // One window each; the largest worker count among the options counts.
  const auto answers = engine.transcribeBatch(
      std::vector(4, tone(1.5)),
      {twoWorkers, std::nullopt,
       DecodingOptions{.withoutTimestamps = true, .concurrentWorkerCount = 1}, twoWorkers});
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.ok()) << answer.errorDescription();
    EXPECT_EQ(answer.value().front()->text(), tools::kWhisperSentence);
  }
  EXPECT_EQ(features->mostAtOnce(), 2);
}

}  // namespace
}  // namespace hushscribe::whisper
