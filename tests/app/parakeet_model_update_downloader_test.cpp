#include "app/parakeet_model_update_downloader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "tests/support/tone_model_hub.h"

namespace hushscribe {
namespace {

TEST(ParakeetModelUpdateDownloaderTest, ReplacesTheCachedCopyOnItsOwnThread) {
  testing::ToneModelHub hub;
  const auto cache = hub.cacheFolder();
  std::filesystem::create_directories(cache / "Encoder.mlmodelc");
  std::ofstream(cache / "Encoder.mlmodelc/coremldata.bin") << "stale";
  std::ofstream(cache / "left-over.txt") << "old";

  ParakeetModelUpdateDownloader downloader;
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
  ParakeetModelUpdateDownloader downloader;
  std::promise<Outcome<>> result;
  downloader.downloadParakeetModels([&](Outcome<> outcome) { result.set_value(outcome); });
  const auto outcome = result.get_future().get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.errorDescription().find("HuggingFace returned HTML instead of JSON"),
            std::string::npos)
      << outcome.errorDescription();
}

}  // namespace
}  // namespace hushscribe
