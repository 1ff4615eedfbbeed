#include "app/parakeet_model_update_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "engines/parakeet/parakeet_engine_worker.h"
#include "tests/support/first_load_gate.h"
#include "tests/support/tone_model_hub.h"
#include "transcription/parakeet_transcriber.h"

namespace hushscribe {
namespace {

using parakeet::ParakeetEngineWorker;

Outcome<> update(ModelUpdateDownloader& downloader) {
  std::promise<Outcome<>> result;
  downloader.downloadParakeetModels([&](Outcome<> outcome) { result.set_value(outcome); });
  return result.get_future().get();
}

TEST(ParakeetModelUpdateDownloaderTest, ReplacesTheCachedCopyOnTheEngineWorker) {
  testing::ToneModelHub hub;
  const auto cache = hub.cacheFolder();
  std::filesystem::create_directories(cache / "Encoder.mlmodelc");
  std::ofstream(cache / "Encoder.mlmodelc/coremldata.bin") << "stale";
  std::ofstream(cache / "left-over.txt") << "old";

  ParakeetModelUpdateDownloader downloader(
      std::make_shared<ParakeetEngineWorker>(hub.storeOptions()));
  std::promise<Outcome<>> result;
  std::thread::id thread;
  downloader.downloadParakeetModels([&](Outcome<> outcome) {
    thread = std::this_thread::get_id();
    result.set_value(outcome);
  });
  const auto outcome = result.get_future().get();
  ASSERT_TRUE(outcome.ok()) << outcome.errorDescription();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_FALSE(std::filesystem::exists(cache / "left-over.txt"));
  std::ifstream fresh(cache / "Encoder.mlmodelc/coremldata.bin", std::ios::binary);
  std::string magic(7, '\0');
  fresh.read(magic.data(), 7);
  EXPECT_EQ(magic, "HSMODEL") << "the real model replaced the stale file";
}

TEST(ParakeetModelUpdateDownloaderTest, HubFailuresAreReported) {
  testing::ToneModelHub hub;
  hub.hub.answer(
      std::string("/api/models/") + testing::ToneModelHub::kRepository + "/tree/main",
      testing::HubServer::Answer::of(200, "<!DOCTYPE html><html>down</html>", "text/html"));
  ParakeetModelUpdateDownloader downloader(
      std::make_shared<ParakeetEngineWorker>(hub.storeOptions()));
  const auto outcome = update(downloader);
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.errorDescription().find("HuggingFace returned HTML instead of JSON"),
            std::string::npos)
      << outcome.errorDescription();
}

// What happened on the engine's threads, in order.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(ParakeetModelUpdateDownloaderTest, UpdateWaitsForTheTranscriptionRunningOnTheEngine) {
  testing::ToneModelHub hub;
  EventLog log;
  // The transcription's first load is held until the update has been asked for.
  testing::FirstLoadGate gate;
  auto loader = gate.wrap([&](const std::filesystem::path& folder,
                              const parakeet::ModelConfiguration& configuration) {
    const bool folderComplete =
        parakeet::AsrModels::modelsExist(hub.cacheFolder(), parakeet::AsrModelVersion::v3);
    log.add("load " + folder.filename().string() + (folderComplete ? "" : " from a broken cache"));
    return parakeet::runtimeModelLoader()(folder, configuration);
  });
  const auto engine = std::make_shared<ParakeetEngineWorker>(hub.storeOptions(loader));
  tools::writeToneModelSet(hub.cacheFolder());  // cached: only the update talks to the hub
  const auto recording = hub.cache.path() / "pangram.wav";
  tools::writeWave(recording, tools::toneSpeech(tools::pangramPieces(), 16000), 16000);

  ParakeetTranscriber transcriber(engine);
  std::promise<Outcome<Transcript>> transcribed;
  transcriber.transcribe(recording, LanguageMode::automatic(), [&](Outcome<Transcript> outcome) {
    log.add("transcription finished");
    transcribed.set_value(outcome);
  });
  gate.waitUntilReached();

  ParakeetModelUpdateDownloader downloader(engine);
  std::promise<Outcome<>> updated;
  downloader.downloadParakeetModels([&](Outcome<> outcome) {
    log.add("update finished");
    updated.set_value(outcome);
  });
  // An update running beside the transcription would reach the hub at once; give it the chance.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (hub.hub.requestCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto requestsWhileHeld = hub.hub.requestCount();
  gate.open();

  const auto transcription = transcribed.get_future().get();
  ASSERT_TRUE(transcription.ok()) << transcription.errorDescription();
  EXPECT_EQ(transcription.value().text, tools::kPangram);
  const auto outcome = updated.get_future().get();
  ASSERT_TRUE(outcome.ok()) << outcome.errorDescription();

  EXPECT_EQ(requestsWhileHeld, 0u) << "the update reached the hub during the transcription";
  const std::vector<std::string> expected = {
      "load Preprocessor.mlmodelc", "load Encoder.mlmodelc", "load Decoder.mlmodelc",
      "load JointDecision.mlmodelc", "transcription finished",
      // the update proves its download by loading each model once
      "load Preprocessor.mlmodelc", "load Encoder.mlmodelc", "load Decoder.mlmodelc",
      "load JointDecision.mlmodelc", "update finished"};
  EXPECT_EQ(log.events(), expected);
}

}  // namespace
}  // namespace hushscribe
