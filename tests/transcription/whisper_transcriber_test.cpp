#include "transcription/whisper_transcriber.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/scoped_environment.h"
#include "tests/support/transcriber_calls.h"
#include "tests/support/whisper_scripted_hub.h"
#include "tools/tone_model_set.h"

namespace hushscribe {
namespace {

using testing::prepare;
using testing::transcribe;

// The program's Whisper Tiny choice against a hub serving the scripted model set, with the
// models cached below a data folder of the test's own.
class WhisperTranscriberTest : public ::testing::Test {
 protected:
  std::filesystem::path wave(double seconds) {
    const auto path = dataHome.path() / "recording.wav";
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 40 < 20 ? 0.3f : -0.3f;
    tools::writeWave(path, samples, 16000);
    return path;
  }

  testing::WhisperScriptedHub hub;
  testing::TemporaryFolder dataHome;
  testing::ScopedEnvironment environment{{"XDG_DATA_HOME", dataHome.path().c_str()},
                                         {"REGISTRY_URL", hub.hub.baseURL().c_str()}};
  std::shared_ptr<SerialWorker> worker = std::make_shared<SerialWorker>();
};

TEST_F(WhisperTranscriberTest, ARecordingBecomesTheTextOfEveryWindowInTheLanguageHeard) {
  WhisperTranscriber transcriber(WhisperModelChoice::tiny, worker);
  // 2.5 s: windows at 0 s and 1 s; the last half second is within the tail padding.
  const auto file = wave(2.5);

  const auto detected = transcribe(transcriber, file, LanguageMode::automatic());
  ASSERT_TRUE(detected.ok()) << detected.errorDescription();
  EXPECT_EQ(detected.value().text, testing::WhisperScriptedHub::sentences(2));
  EXPECT_EQ(detected.value().languageCode, tools::kWhisperDetectedLanguage);
  EXPECT_TRUE(std::filesystem::exists(dataHome.path() / "Sotterra"));

  // Loaded now: a chosen language is the one reported, and nothing is fetched again.
  hub.hub.clearRequests();
  const auto english = transcribe(transcriber, file, LanguageMode::lookup("en"));
  ASSERT_TRUE(english.ok()) << english.errorDescription();
  EXPECT_EQ(english.value().text, testing::WhisperScriptedHub::sentences(2));
  EXPECT_EQ(english.value().languageCode, "en");
  EXPECT_TRUE(prepare(transcriber).ok());
  EXPECT_EQ(hub.hub.requestCount(), 0u);
}

TEST_F(WhisperTranscriberTest, ARecordingTooShortForAWindowIsNoText) {
  WhisperTranscriber transcriber(WhisperModelChoice::tiny, worker);
  const auto shortOne = transcribe(transcriber, wave(0.8), LanguageMode::automatic());
  ASSERT_FALSE(shortOne.ok());
  EXPECT_EQ(shortOne.errorDescription(), "I did not hear usable text in this recording");
}

TEST_F(WhisperTranscriberTest, AFailedPreparationKeepsTheEngineUnbuiltAndIsRetried) {
  // No such size in the repository.
  WhisperTranscriber missing(WhisperModelChoice::small, worker);
  const auto failed = prepare(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.errorDescription().rfind("Model not found. Please check the model or repo name "
                                            "and try again.\nError: ",
                                            0),
            0u)
      << failed.errorDescription();

  WhisperTranscriber tiny(WhisperModelChoice::tiny, worker);
  const auto prepared = prepare(tiny);
  EXPECT_TRUE(prepared.ok()) << prepared.errorDescription();
}

}  // namespace
}  // namespace hushscribe
