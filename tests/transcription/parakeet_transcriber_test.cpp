#include "transcription/parakeet_transcriber.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "engines/parakeet/parakeet_engine_worker.h"
#include "tests/support/tone_model_hub.h"
#include "transcription/transcriber_error.h"

namespace hushscribe {
namespace {

using parakeet::ParakeetEngineWorker;

Outcome<Transcript> transcribe(Transcriber& transcriber, const std::filesystem::path& file,
                               const LanguageMode& language) {
  std::promise<Outcome<Transcript>> result;
  transcriber.transcribe(file, language,
                         [&](Outcome<Transcript> outcome) { result.set_value(outcome); });
  return result.get_future().get();
}

Outcome<> prepare(Transcriber& transcriber) {
  std::promise<Outcome<>> result;
  transcriber.prepare([&](Outcome<> outcome) { result.set_value(outcome); });
  return result.get_future().get();
}

// The runtime's loader, counting the loads of each model folder.
class CountingLoader {
 public:
  parakeet::ModelLoader loader() {
    return [this](const std::filesystem::path& folder,
                  const parakeet::ModelConfiguration& configuration) {
      {
        std::lock_guard lock(mutex_);
        ++loads_[folder.filename().string()];
      }
      return parakeet::runtimeModelLoader()(folder, configuration);
    };
  }
  std::map<std::string, int> loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> loads_;
};

class ParakeetTranscriberTest : public ::testing::Test {
 protected:
  // The last piece says its word followed by a line break, which the engine keeps.
  ParakeetTranscriberTest()
      : hub(std::map<std::string, std::string>{{"\u2581dog", "\u2581dog\\n"}}),
        engine(std::make_shared<ParakeetEngineWorker>(hub.storeOptions(counter.loader()))),
        transcriber(engine) {}

  std::filesystem::path wave(const std::string& name, const std::vector<float>& samples) {
    const auto path = scratch.path() / name;
    tools::writeWave(path, samples, 16000);
    return path;
  }

  testing::ToneModelHub hub;
  testing::TemporaryFolder scratch;
  CountingLoader counter;
  std::shared_ptr<ParakeetEngineWorker> engine;
  ParakeetTranscriber transcriber;
};

TEST_F(ParakeetTranscriberTest, FirstPreparationDownloadsAndLoadsEachModelOnce) {
  const auto prepared = prepare(transcriber);
  ASSERT_TRUE(prepared.ok()) << prepared.errorDescription();
  EXPECT_TRUE(std::filesystem::exists(hub.cacheFolder() / "Encoder.mlmodelc/coremldata.bin"));
  const std::map<std::string, int> once = {{"Preprocessor.mlmodelc", 1},
                                           {"Encoder.mlmodelc", 1},
                                           {"Decoder.mlmodelc", 1},
                                           {"JointDecision.mlmodelc", 1}};
  EXPECT_EQ(counter.loads(), once) << "the set loaded to prove the download is the one kept";

  const auto file = wave("pangram.wav", tools::toneSpeech(tools::pangramPieces(), 16000));
  ASSERT_TRUE(transcribe(transcriber, file, LanguageMode::automatic()).ok());
  EXPECT_EQ(counter.loads(), once);
}

TEST_F(ParakeetTranscriberTest, FirstTranscriptionDownloadsLoadsAndTrims) {
  const auto file = wave("pangram.wav", tools::toneSpeech(tools::pangramPieces(), 16000));
  const auto automatic = transcribe(transcriber, file, LanguageMode::automatic());
  ASSERT_TRUE(automatic.ok()) << automatic.errorDescription();
  EXPECT_EQ(automatic.value().text, tools::kPangram) << "no line break at the end";
  EXPECT_EQ(automatic.value().languageCode, "und");
  EXPECT_TRUE(std::filesystem::exists(hub.cacheFolder() / "Encoder.mlmodelc/coremldata.bin"));

  // Loaded now: neither another transcription nor prepare asks the hub again.
  hub.hub.clearRequests();
  const auto german = transcribe(transcriber, file, LanguageMode::lookup("de"));
  ASSERT_TRUE(german.ok()) << german.errorDescription();
  EXPECT_EQ(german.value().languageCode, "de") << "the code the user chose, whatever was said";
  EXPECT_TRUE(prepare(transcriber).ok());
  EXPECT_EQ(hub.hub.requestCount(), 0u);
}

TEST_F(ParakeetTranscriberTest, SilenceAndEngineFailuresReachTheCaller) {
  const auto silence = transcribe(transcriber, wave("silence.wav", std::vector<float>(16000, 0.0f)),
                                  LanguageMode::automatic());
  ASSERT_FALSE(silence.ok());
  EXPECT_EQ(silence.errorDescription(), "I did not hear usable text in this recording");

  const auto tooShort = transcribe(transcriber, wave("short.wav", std::vector<float>(1000, 0.0f)),
                                   LanguageMode::automatic());
  ASSERT_FALSE(tooShort.ok());
  EXPECT_EQ(tooShort.errorDescription(),
            "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

TEST_F(ParakeetTranscriberTest, FailedPreparationIsRetriedOnTheNextCall) {
  const std::string listing =
      std::string("/api/models/") + testing::ToneModelHub::kRepository + "/tree/main";
  hub.hub.answer(listing, testing::HubServer::Answer::of(503, "busy"));
  const auto failed = prepare(transcriber);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.errorDescription(),
            "Hugging Face rate limit encountered: Rate limited while listing files");

  hub.hub.removeAnswer(listing);
  const auto prepared = prepare(transcriber);
  EXPECT_TRUE(prepared.ok()) << prepared.errorDescription();
}

// A destroyed transcriber leaves its running call to finish on what the call holds, and its
// queued calls are skipped; destroying it does not wait for the running call.
TEST(ParakeetTranscriberLifetimeTest,
     DestroyedTranscriberSkipsQueuedCallsAndFinishesTheRunningOne) {
  testing::ToneModelHub hub;
  std::promise<void> loading;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::once_flag first;
  auto loader = [&](const std::filesystem::path& folder,
                    const parakeet::ModelConfiguration& configuration) {
    std::call_once(first, [&] {
      loading.set_value();
      released.wait();
    });
    return parakeet::runtimeModelLoader()(folder, configuration);
  };
  const auto engine = std::make_shared<ParakeetEngineWorker>(hub.storeOptions(loader));
  auto transcriber = std::make_unique<ParakeetTranscriber>(engine);

  std::promise<Outcome<>> prepared;
  transcriber->prepare([&](Outcome<> outcome) { prepared.set_value(outcome); });
  bool queuedCallRan = false;
  transcriber->transcribe(hub.models.path() / "none.wav", LanguageMode::automatic(),
                          [&](Outcome<Transcript>) { queuedCallRan = true; });
  loading.get_future().wait();

  transcriber.reset();  // while its preparation is held inside the loader
  release.set_value();
  const auto outcome = prepared.get_future().get();
  EXPECT_TRUE(outcome.ok()) << outcome.errorDescription();

  std::promise<void> drained;
  engine->post([&](parakeet::ParakeetModelStore&, std::stop_token) { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_FALSE(queuedCallRan);
}

}  // namespace
}  // namespace hushscribe
