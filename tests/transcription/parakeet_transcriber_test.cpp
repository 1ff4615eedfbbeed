#include "transcription/parakeet_transcriber.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/tone_model_hub.h"
#include "transcription/transcriber_error.h"

namespace hushscribe {
namespace {

class ParakeetTranscriberTest : public ::testing::Test {
 protected:
  // The last piece says its word followed by a line break, which the engine keeps.
  ParakeetTranscriberTest()
      : hub(std::map<std::string, std::string>{{"\u2581dog", "\u2581dog\\n"}}) {}

  Outcome<Transcript> transcribe(const std::filesystem::path& file, const LanguageMode& language) {
    std::promise<Outcome<Transcript>> result;
    transcriber.transcribe(file, language,
                           [&](Outcome<Transcript> outcome) { result.set_value(outcome); });
    return result.get_future().get();
  }

  Outcome<> prepare() {
    std::promise<Outcome<>> result;
    transcriber.prepare([&](Outcome<> outcome) { result.set_value(outcome); });
    return result.get_future().get();
  }

  std::filesystem::path wave(const std::string& name, const std::vector<float>& samples) {
    const auto path = scratch.path() / name;
    tools::writeWave(path, samples, 16000);
    return path;
  }

  testing::ToneModelHub hub;
  testing::TemporaryFolder scratch;
  ParakeetTranscriber transcriber;
};

TEST_F(ParakeetTranscriberTest, FirstTranscriptionDownloadsLoadsAndTrims) {
  const auto file = wave("pangram.wav", tools::toneSpeech(tools::pangramPieces(), 16000));
  const auto automatic = transcribe(file, LanguageMode::automatic());
  ASSERT_TRUE(automatic.ok()) << automatic.errorDescription();
  EXPECT_EQ(automatic.value().text, tools::kPangram) << "no line break at the end";
  EXPECT_EQ(automatic.value().languageCode, "und");
  EXPECT_TRUE(std::filesystem::exists(hub.cacheFolder() / "Encoder.mlmodelc/coremldata.bin"));

  // Loaded now: neither another transcription nor prepare asks the hub again.
  hub.hub.clearRequests();
  const auto german = transcribe(file, LanguageMode::lookup("de"));
  ASSERT_TRUE(german.ok()) << german.errorDescription();
  EXPECT_EQ(german.value().languageCode, "de") << "the code the user chose, whatever was said";
  EXPECT_TRUE(prepare().ok());
  EXPECT_EQ(hub.hub.requestCount(), 0u);
}

TEST_F(ParakeetTranscriberTest, SilenceAndEngineFailuresReachTheCaller) {
  const auto silence =
      transcribe(wave("silence.wav", std::vector<float>(16000, 0.0f)), LanguageMode::automatic());
  ASSERT_FALSE(silence.ok());
  EXPECT_EQ(silence.errorDescription(), "I did not hear usable text in this recording");

  const auto tooShort =
      transcribe(wave("short.wav", std::vector<float>(1000, 0.0f)), LanguageMode::automatic());
  ASSERT_FALSE(tooShort.ok());
  EXPECT_EQ(tooShort.errorDescription(),
            "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

TEST(ParakeetTranscriberDownloadTest, FailedPreparationIsRetriedOnTheNextCall) {
  testing::ToneModelHub hub;
  hub.hub.answer(std::string("/api/models/") + testing::ToneModelHub::kRepository + "/tree/main",
                 testing::HubServer::Answer::of(503, "busy"));
  ParakeetTranscriber transcriber;
  std::promise<Outcome<>> first;
  transcriber.prepare([&](Outcome<> outcome) { first.set_value(outcome); });
  const auto failed = first.get_future().get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.errorDescription(),
            "Hugging Face rate limit encountered: Rate limited while listing files");

  hub.hub.removeAnswer(std::string("/api/models/") + testing::ToneModelHub::kRepository +
                       "/tree/main");
  std::promise<Outcome<>> second;
  transcriber.prepare([&](Outcome<> outcome) { second.set_value(outcome); });
  const auto prepared = second.get_future().get();
  EXPECT_TRUE(prepared.ok()) << prepared.errorDescription();
}

}  // namespace
}  // namespace hushscribe
