// The mel-spectrogram and audio encoder wrappers on the test model set and a real sound file.
#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>

#include "engines/runtime/runtime_error.h"
#include "engines/whisper/audio_encoder.h"
#include "engines/whisper/audio_processor.h"
#include "engines/whisper/cancellation_error.h"
#include "engines/whisper/feature_extractor.h"
#include "engines/whisper/whisper_error.h"
#include "tests/engines/common/test_audio.h"
#include "tests/engines/whisper/whisper_hub_fixture.h"
#include "tests/support/temporary_folder.h"

namespace hushscribe::whisper {
namespace {

using runtime::ComputeUnits;
using runtime::MultiArray;
using runtime::Shape;

// True only when every element is finite; an empty array counts as finite.
bool allFinite(const MultiArray& array) {
  for (std::int64_t i = 0; i < array.count(); ++i) {
    if (!std::isfinite(array.value(i))) return false;
  }
  return true;
}

// The largest absolute elementwise difference, 0 for an empty array. It reads b at every index of
// a, so b must have at least as many elements.
double largestDifference(const MultiArray& a, const MultiArray& b) {
  double largest = 0;
  for (std::int64_t i = 0; i < a.count(); ++i) {
    largest = std::max(largest, std::abs(a.value(i) - b.value(i)));
  }
  return largest;
}

// The extractor and encoder start unloaded; each test calls load() itself or loads its own model.
class WhisperFeaturesTest : public ::testing::Test {
 protected:
  // The final false is the prewarming flag, which the prewarming test sets to true; with false,
  // these models stay loaded for the calls that follow.
  void load() {
    extractor.loadModel(testModelSet() / "MelSpectrogram.mlmodelc", ComputeUnits::cpuAndGPU, false);
    encoder.loadModel(testModelSet() / "AudioEncoder.mlmodelc", ComputeUnits::cpuAndNeuralEngine,
                      false);
  }

  // One window of a sound file written at 44.1 kHz in stereo, through the audio processor.
  MultiArray windowOf(const testing::SampleGenerator& sample) {
    // 30000 stereo frames at 44.1 kHz, written as 16-bit WAV, so that loading has to resample and
    // mix down.
    testing::writeSoundFile(folder / "speech.wav", testing::SoundFileKind::wav16, 44100, 2, 30000,
                            sample);
    const auto samples = AudioProcessor().loadAudioFile(folder / "speech.wav");
    // The window length comes from the loaded extractor; before load() it would be 0, so callers
    // load first.
    auto window = AudioProcessor().padOrTrim(samples, 0, extractor.windowSamples().value_or(0));
    EXPECT_TRUE(window.has_value());
    return *window;
  }

  testing::TemporaryFolder folder;
  FeatureExtractor extractor;
  AudioEncoder encoder;
};

// Every dimension is unknown until a model is loaded, then read from it: 80 mels over 16000
// samples, and 64-wide embeddings 50 long. Unloading makes the window unknown again.
TEST_F(WhisperFeaturesTest, DimensionsComeFromTheLoadedModels) {
  EXPECT_EQ(extractor.melCount(), std::nullopt);
  EXPECT_EQ(extractor.windowSamples(), std::nullopt);
  EXPECT_EQ(encoder.embedSize(), std::nullopt);
  EXPECT_EQ(encoder.sequenceLength(), std::nullopt);
  load();
  EXPECT_EQ(extractor.melCount(), 80);
  EXPECT_EQ(extractor.windowSamples(), 16000);
  EXPECT_EQ(encoder.embedSize(), 64);
  EXPECT_EQ(encoder.sequenceLength(), 50);
  extractor.unloadModel();
  EXPECT_EQ(extractor.windowSamples(), std::nullopt);
}

// A mel model built with the "base" shape reports the engine's default window, not the test
// models' 16000 samples.
TEST_F(WhisperFeaturesTest, AThirtySecondModelTellsItsWindow) {
  const auto shape = model_builders::WhisperShape::named("base");
  model_builders::writeWhisperMelSpectrogram(folder / "MelSpectrogram.mlmodelc", shape);
  extractor.loadModel(folder / "MelSpectrogram.mlmodelc", ComputeUnits::cpuOnly, false);
  EXPECT_EQ(extractor.windowSamples(), kDefaultWindowSamples);
  EXPECT_EQ(extractor.melCount(), 80);
}

// A prewarming load keeps no model, yet a missing model file still throws a runtime error.
TEST_F(WhisperFeaturesTest, APrewarmingLoadKeepsNoModel) {
  extractor.loadModel(testModelSet() / "MelSpectrogram.mlmodelc", ComputeUnits::cpuAndGPU, true);
  EXPECT_EQ(extractor.model(), nullptr);
  EXPECT_THROW(extractor.loadModel(folder / "Missing.mlmodelc", ComputeUnits::cpuOnly, true),
               runtime::RuntimeError);
}

TEST_F(WhisperFeaturesTest, ARealWindowBecomesFeaturesAndEmbeddings) {
  load();
  const auto tone = windowOf(testing::sine(440, 44100, 0.4));
  const auto quiet = windowOf(testing::sine(440, 44100, 0.0));

  const auto toneMel = extractor.logMelSpectrogram(tone);
  const auto quietMel = extractor.logMelSpectrogram(quiet);
  ASSERT_TRUE(toneMel && quietMel);
  EXPECT_EQ(toneMel->shape(), (Shape{1, 80, 1, 100}));
  EXPECT_TRUE(allFinite(*toneMel));
  // A tone at amplitude 0.4 must give features clearly different from silence, showing that the
  // output depends on the input.
  EXPECT_GT(largestDifference(*toneMel, *quietMel), 0.1);

  const auto toneEmbeds = encoder.encodeFeatures(*toneMel);
  const auto quietEmbeds = encoder.encodeFeatures(*quietMel);
  ASSERT_TRUE(toneEmbeds && quietEmbeds);
  // The encoder turns the 80 × 100 features into embeddings 64 wide and 50 long.
  EXPECT_EQ(toneEmbeds->shape(), (Shape{1, 64, 1, 50}));
  EXPECT_TRUE(allFinite(*toneEmbeds));
  EXPECT_GT(largestDifference(*toneEmbeds, *quietEmbeds), 0.01);
}

TEST_F(WhisperFeaturesTest, NothingRunsBeforeLoadingOrAfterAStop) {
  const MultiArray audio({16000}, runtime::DataType::float32);
  const MultiArray mel({1, 80, 1, 100}, runtime::DataType::float32);
  // Both wrappers throw this same error when used before loading.
  const auto unavailable = WhisperError::modelsUnavailable("Models are unavailable");
  try {
    extractor.logMelSpectrogram(audio);
    ADD_FAILURE() << "the mel model ran without being loaded";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, unavailable);
  }
  try {
    encoder.encodeFeatures(mel);
    ADD_FAILURE() << "the encoder ran without being loaded";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error, unavailable);
  }

  load();
  std::stop_source stop;
  stop.request_stop();
  // With the stop already requested, each wrapper throws a cancellation instead of running its
  // model.
  EXPECT_THROW(extractor.logMelSpectrogram(audio, stop.get_token()), CancellationError);
  EXPECT_THROW(encoder.encodeFeatures(mel, stop.get_token()), CancellationError);
}

// Inputs of the wrong size (1000 samples where 16000 are expected, 40 mels where 80 are expected)
// reach the runtime, and its error is rethrown as is rather than wrapped in a WhisperError.
TEST_F(WhisperFeaturesTest, TheRuntimesErrorsPassUnchanged) {
  load();
  const MultiArray shortAudio({1000}, runtime::DataType::float32);
  const MultiArray wrongMel({1, 40, 1, 100}, runtime::DataType::float32);
  EXPECT_THROW(extractor.logMelSpectrogram(shortAudio), runtime::RuntimeError);
  EXPECT_THROW(encoder.encodeFeatures(wrongMel), runtime::RuntimeError);
}

}  // namespace
}  // namespace hushscribe::whisper
