/*
 * Tests ParakeetTranscriber against a local tone model hub. They check that the first preparation
 * downloads and loads each of the four model folders once, and that transcription drops the
 * trailing line break and reports "und" or the chosen code. They also check that silence and
 * too-short audio reach the caller as errors, that a failed preparation is retried, and that a
 * destroyed transcriber still completes the calls callers wait for. CountingLoader and ReleaseLog
 * wrap the runtime loader to count loads per folder and to record the thread on which each model
 * is released.
 */
#include "transcription/parakeet_transcriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/parakeet/parakeet_engine_worker.h"
#include "tests/support/first_load_gate.h"
#include "tests/support/tone_model_hub.h"
#include "tests/support/transcriber_calls.h"
#include "transcription/transcriber_error.h"

namespace hushscribe {
namespace {

using parakeet::ParakeetEngineWorker;

using testing::prepare;
using testing::transcribe;

// The runtime's loader, counting the loads of each model folder.
class CountingLoader {
 public:
  // The closure captures this, so the counter must outlive the engine. In the fixture it is
  // declared before engine, so it is built first and destroyed after.
  parakeet::ModelLoader loader() {
    return [this](const std::filesystem::path& folder,
                  const parakeet::ModelConfiguration& configuration) {
      {
        // The lock covers only the count and is released before the real load, so loads on other
        // threads are not serialized by this mutex.
        std::lock_guard lock(mutex_);
        // Keyed by the folder's last component, for example "Encoder.mlmodelc".
        ++loads_[folder.filename().string()];
      }
      return parakeet::runtimeModelLoader()(folder, configuration);
    };
  }
  std::map<std::string, int> loads() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can compare it while loads continue.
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

  // Writes the samples as a 16 kHz wave into the fixture's scratch folder and returns its path.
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
  // The compiled encoder file in the cache shows that the download happened.
  EXPECT_TRUE(std::filesystem::exists(hub.cacheFolder() / "Encoder.mlmodelc/coremldata.bin"));
  const std::map<std::string, int> once = {{"Preprocessor.mlmodelc", 1},
                                           {"Encoder.mlmodelc", 1},
                                           {"Decoder.mlmodelc", 1},
                                           {"JointDecision.mlmodelc", 1}};
  // Each of the four folders is loaded exactly once by preparation alone.
  EXPECT_EQ(counter.loads(), once) << "the set loaded to prove the download is the one kept";

  const auto file = wave("pangram.wav", tools::toneSpeech(tools::pangramPieces(), 16000));
  ASSERT_TRUE(transcribe(transcriber, file, LanguageMode::automatic()).ok());
  // The transcription reuses the loaded models, so the counts stay at one.
  EXPECT_EQ(counter.loads(), once);
}

TEST_F(ParakeetTranscriberTest, FirstTranscriptionDownloadsLoadsAndTrims) {
  const auto file = wave("pangram.wav", tools::toneSpeech(tools::pangramPieces(), 16000));
  const auto automatic = transcribe(transcriber, file, LanguageMode::automatic());
  ASSERT_TRUE(automatic.ok()) << automatic.errorDescription();
  // The hub's last piece adds a line break after "dog"; the expected text has none, so the
  // transcriber trims it.
  EXPECT_EQ(automatic.value().text, tools::kPangram) << "no line break at the end";
  // Auto mode reports "und" rather than a detected language.
  EXPECT_EQ(automatic.value().languageCode, "und");
  EXPECT_TRUE(std::filesystem::exists(hub.cacheFolder() / "Encoder.mlmodelc/coremldata.bin"));

  // Loaded now: neither another transcription nor prepare asks the hub again.
  hub.hub.clearRequests();
  const auto german = transcribe(transcriber, file, LanguageMode::lookup("de"));
  ASSERT_TRUE(german.ok()) << german.errorDescription();
  EXPECT_EQ(german.value().languageCode, "de") << "the code the user chose, whatever was said";
  EXPECT_TRUE(prepare(transcriber).ok());
  // After clearRequests, neither the German transcription nor the second prepare reached the hub.
  EXPECT_EQ(hub.hub.requestCount(), 0u);
}

TEST_F(ParakeetTranscriberTest, SilenceAndEngineFailuresReachTheCaller) {
  // 16000 zero samples are one second of silence at 16 kHz; this gives the empty-result error.
  const auto silence = transcribe(transcriber, wave("silence.wav", std::vector<float>(16000, 0.0f)),
                                  LanguageMode::automatic());
  ASSERT_FALSE(silence.ok());
  EXPECT_EQ(silence.errorDescription(), "I did not hear usable text in this recording");

  // 1000 samples at 16 kHz last 62.5 ms, below the 300 ms the engine requires, so the engine's own
  // message reaches the caller.
  const auto tooShort = transcribe(transcriber, wave("short.wav", std::vector<float>(1000, 0.0f)),
                                   LanguageMode::automatic());
  ASSERT_FALSE(tooShort.ok());
  EXPECT_EQ(tooShort.errorDescription(),
            "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

TEST_F(ParakeetTranscriberTest, FailedPreparationIsRetriedOnTheNextCall) {
  const std::string listing =
      std::string("/api/models/") + testing::ToneModelHub::kRepository + "/tree/main";
  // Answering the repository's file listing with 503 makes preparation fail with the rate-limit
  // description.
  hub.hub.answer(listing, testing::HubServer::Answer::of(503, "busy"));
  const auto failed = prepare(transcriber);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.errorDescription(),
            "Hugging Face rate limit encountered: Rate limited while listing files");

  // With the scripted answer removed, the hub serves normally again and the next prepare succeeds.
  hub.hub.removeAnswer(listing);
  const auto prepared = prepare(transcriber);
  EXPECT_TRUE(prepared.ok()) << prepared.errorDescription();
}

// Where each loaded model was let go, by thread.
class ReleaseLog {
 public:
  // Wraps a loaded model so that its release is recorded.
  parakeet::CompiledModel watched(parakeet::CompiledModel model) {
    // The pointer is taken before the model is moved into the deleter, which then owns it.
    // Releasing the returned handle releases the original model and records the thread.
    auto* raw = model.get();
    return {raw, [this, model = std::move(model)](runtime::Model*) mutable {
              // The real model is released before the thread is recorded, so each record follows
              // an actual release.
              model.reset();
              std::lock_guard lock(mutex_);
              threads_.push_back(std::this_thread::get_id());
            }};
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

// A destroyed transcriber still finishes what callers wait for: its running call and its queued
// transcriptions (a dictation whose model was switched meanwhile). Its queued preparation has
// nobody left to be ready for and is skipped. Destroying it waits for none of this, and its
// models are let go on the engine's worker, not on the destroying thread.
TEST(ParakeetTranscriberLifetimeTest, DestroyedTranscriberFinishesWhatCallersWaitFor) {
  testing::ToneModelHub hub;
  testing::TemporaryFolder scratch;
  const auto recording = scratch.path() / "pangram.wav";
  tools::writeWave(recording, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);
  ReleaseLog releases;
  testing::FirstLoadGate gate;
  const auto engine = std::make_shared<ParakeetEngineWorker>(hub.storeOptions(gate.wrap(
      [&](const std::filesystem::path& folder, const parakeet::ModelConfiguration& configuration) {
        return releases.watched(parakeet::runtimeModelLoader()(folder, configuration));
      })));
  // Held in a unique_ptr so that the test can destroy it while its first preparation is still
  // running.
  auto transcriber = std::make_unique<ParakeetTranscriber>(engine);

  std::promise<Outcome<>> prepared;
  transcriber->prepare([&](Outcome<> outcome) { prepared.set_value(outcome); });
  std::promise<Outcome<Transcript>> transcribed;
  transcriber->transcribe(recording, LanguageMode::automatic(),
                          [&](Outcome<Transcript> outcome) { transcribed.set_value(outcome); });
  std::atomic<bool> queuedPreparationRan = false;
  // Queued behind the first two calls; the flag shows whether its completion ever runs.
  transcriber->prepare([&](Outcome<>) { queuedPreparationRan = true; });
  // Waits until the first preparation is held inside the loader, so the transcription and second
  // prepare are still queued.
  gate.waitUntilReached();

  transcriber.reset();  // while its first preparation is held inside the loader
  gate.open();
  const auto preparation = prepared.get_future().get();
  EXPECT_TRUE(preparation.ok()) << preparation.errorDescription();
  const auto transcription = transcribed.get_future().get();
  ASSERT_TRUE(transcription.ok()) << transcription.errorDescription();
  EXPECT_EQ(transcription.value().text, tools::kPangram);

  std::promise<void> drained;
  // A task posted after everything else and waited on marks the point from which the test takes
  // the queued work and the releases as done.
  engine->post([&](parakeet::ParakeetModelStore&, std::stop_token) { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_FALSE(queuedPreparationRan);
  const auto threads = releases.threads();
  EXPECT_EQ(threads.size(), 4u) << "each of the four models let go once the calls were done";
  // No model was released on the test thread that destroyed the transcriber.
  for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace hushscribe
