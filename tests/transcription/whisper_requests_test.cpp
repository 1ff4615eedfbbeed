/*
 * Checks the Whisper request builders: the engine configuration for each model size, the decoding
 * options for each language mode, and how results are joined into one transcript or rejected as
 * empty.
 */
#include "transcription/whisper_requests.h"

#include <gtest/gtest.h>

#include "transcription/transcriber_error.h"

namespace hushscribe {
namespace {

TEST(WhisperRequests, EachSizeBuildsItsModelWithTheEngineLogOff) {
  for (const auto& [choice, model] :
       {std::pair{WhisperModelChoice::tiny, "tiny"}, std::pair{WhisperModelChoice::base, "base"},
        std::pair{WhisperModelChoice::small, "small"},
        std::pair{WhisperModelChoice::large, "large-v3"}}) {
    // Every size gets download, prewarm and load on, verbose off and error-level logging; only the
    // model name varies, with large becoming "large-v3".
    const auto config = whisperEngineConfig(choice);
    EXPECT_EQ(config.model, model);
    EXPECT_FALSE(config.modelFolder.has_value());
    EXPECT_FALSE(config.verbose);
    EXPECT_EQ(config.logLevel, whisper::Logging::LogLevel::error);
    EXPECT_EQ(config.prewarm, true);
    EXPECT_EQ(config.load, true);
    EXPECT_TRUE(config.download);
  }
}

TEST(WhisperRequests, OnlyTheLanguageItsDetectionAndTimestampsDifferFromTheDefaults) {
  struct Case {
    const char* languageId;
    std::optional<std::string> language;
    bool detectLanguage;
  };
  for (const auto& [id, language, detect] :
       {Case{"auto", std::nullopt, true}, Case{"en", "en", false}, Case{"de", "de", false}}) {
    whisper::DecodingOptions expected;
    expected.language = language;
    expected.detectLanguage = detect;
    expected.withoutTimestamps = true;
    EXPECT_EQ(whisperDecodingOptions(LanguageMode::lookup(id)), expected) << id;
  }
}

// Builds one shared TranscriptionResult per text and language pair, in order.
std::vector<std::shared_ptr<whisper::TranscriptionResult>> results(
    const std::vector<std::pair<std::string, std::string>>& textsAndLanguages) {
  std::vector<std::shared_ptr<whisper::TranscriptionResult>> made;
  for (const auto& [text, language] : textsAndLanguages) {
    made.push_back(std::make_shared<whisper::TranscriptionResult>(
        whisper::TranscriptionResultStruct{.text = text, .language = language}));
  }
  return made;
}

TEST(WhisperRequests, JoinsTheTextsWithOneSpaceAndReportsTheFirstLanguage) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> results;
    std::string text;
    std::string language;
  };
  for (const auto& [given, text, language] : {
           Case{{{"Guten Tag", "de"}}, "Guten Tag", "de"},
           // Inner blanks stay: both texts start with one.
           Case{{{" Hello", "en"}, {" world", "fr"}}, "Hello  world", "en"},
           Case{{{"\n first ", "en"}, {"", "en"}, {"last\n", "en"}}, "first   last", "en"},
       }) {
    const auto transcript = whisperTranscript(results(given));
    EXPECT_EQ(transcript.text, text);
    EXPECT_EQ(transcript.languageCode, language);
  }
}

TEST(WhisperRequests, NoTextIsAnEmptyResult) {
  // Both no results at all and results holding only whitespace must throw emptyResult.
  for (const auto& given : {results({}), results({{"", "en"}, {" \n", "de"}})}) {
    try {
      whisperTranscript(given);
      // Reached only if whisperTranscript returned instead of throwing.
      ADD_FAILURE();
    } catch (const TranscriberError& error) {
      EXPECT_EQ(error.errorCase(), TranscriberError::Case::emptyResult);
      EXPECT_STREQ(error.what(), "I did not hear usable text in this recording");
    }
  }
}

}  // namespace
}  // namespace hushscribe
