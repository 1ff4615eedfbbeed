/*
 * Exercises TranscribeTask on scripted parts: a decoder that answers from a script, a feature
 * extractor that counts the samples it hears, an encoder that passes features through, and a
 * progress counter. Each TaskRun builds a fresh task around these shared parts, records the seek
 * of every discovered segment and the window id of every progress report, and copies the timings
 * after the run. The tests then compare the windows walked, the text, the language, the fallback
 * temperatures and the errors thrown against worked expectations at 16 kHz.
 */
#include "engines/whisper/transcribe_task.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "engines/whisper/cancellation_error.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_logging.h"
#include "tests/engines/whisper/scripted_text_decoding.h"
#include "tests/support/log_capture.h"

namespace hushscribe::whisper {
namespace {

// The token the default script speaks in every window; the scripted tokenizer reads it back as
// "one".
constexpr TokenId kOne = 1;

// Pairs a segment's seek with the sample count the feature extractor heard for that window; the
// defaulted equality lets whole vectors be compared with EXPECT_EQ.
struct Window {
  int seek;
  std::int64_t heardSamples;
  bool operator==(const Window&) const = default;
};

// Prints a window as "(seek, heardSamples)" so that gtest failure messages show readable values.
std::ostream& operator<<(std::ostream& out, const Window& window) {
  return out << "(" << window.seek << ", " << window.heardSamples << ")";
}

// A task on scripted components, and what it was asked.
class TaskRun {
 public:
  // With no script given, every decoder call answers with kOne in whatever language that call was
  // asked for.
  explicit TaskRun(ScriptedTextDecoding::Script script = everyWindowSaysOne())
      : decoder(std::make_shared<ScriptedTextDecoding>(std::move(script))) {}

  static ScriptedTextDecoding::Script everyWindowSaysOne() {
    return [](std::size_t, const ScriptedTextDecoding::Call& call) {
      return spokenWindow({kOne}, call.language);
    };
  }

  // Builds a new task on every call but reuses this run's progress, encoder, feature extractor and
  // decoder, with the decoder's own tokenizer. Seeks and window ids are never cleared, so a second
  // call on the same TaskRun would add to the first call's records.
  std::shared_ptr<TranscriptionResult> run(std::size_t sampleCount,
                                           const std::optional<DecodingOptions>& options,
                                           const std::stop_token& stop = {}) {
    TranscribeTask task(TranscriptionTimings{}, progress,
                        {std::make_shared<AudioProcessor>(), encoder, features,
                         std::make_shared<const SegmentSeeker>(), decoder, decoder->tokenizer()});
    // Appends seeks in discovery order; windows() later pairs them by index with the feature
    // extractor's counts.
    task.setSegmentDiscoveryCallback([this](const std::vector<TranscriptionSegment>& segments) {
      for (const auto& segment : segments) seeks.push_back(segment.seek);
    });
    // Constant audio; the checks in these tests depend only on its length.
    const std::vector<float> audio(sampleCount, 0.5f);
    auto result = task.run(audio, options, windowIds(), stop);
    timings = task.timings();
    return result;
  }

  // Zips seeks with heard counts up to the shorter list, so a mismatch in counts shows up as a
  // shorter vector rather than as an out-of-range read.
  std::vector<Window> windows() const {
    std::vector<Window> all;
    for (std::size_t i = 0; i < seeks.size() && i < features->heardSamples.size(); ++i) {
      all.push_back({seeks[i], features->heardSamples[i]});
    }
    return all;
  }

  std::shared_ptr<ScriptedTextDecoding> decoder;
  std::shared_ptr<CountingFeatureExtractor> features = std::make_shared<CountingFeatureExtractor>();
  std::shared_ptr<PassingAudioEncoder> encoder = std::make_shared<PassingAudioEncoder>();
  std::shared_ptr<ProgressCounter> progress = std::make_shared<ProgressCounter>();
  std::vector<int> seeks;
  std::vector<int> progressWindowIds;
  TranscriptionTimings timings;

 private:
  // Records the window id of every progress report and returns std::nullopt each time.
  DecodingCallback windowIds() {
    return [this](const TranscriptionProgress& progress) -> std::optional<bool> {
      progressWindowIds.push_back(progress.windowId);
      return std::nullopt;
    };
  }
};

// At 16 kHz a window is 480000 samples (30 s). For 45 s = 720000 samples, the first window covers
// 0..480000 and the second starts at seek 480000 with the remaining 240000.
TEST(TranscribeTask, WalksTheSamplesInWindowsOfAtMostThirtySeconds) {
  struct Case {
    const char* what;
    std::size_t samples;
    std::vector<Window> windows;
    std::string text;
  };
  for (const auto& [what, samples, windows, text] : {
           // Not more than the one-second tail padding: nothing is decoded.
           Case{"1 s", 16000, {}, ""},
           Case{"1.5 s", 24000, {{0, 24000}}, "one"},
           // The half second past the first window is within the padding.
           Case{"30.5 s", 488000, {{0, 480000}}, "one"},
           Case{"45 s", 720000, {{0, 480000}, {480000, 240000}}, "one one"},
       }) {
    TaskRun run;
    const auto result = run.run(samples, DecodingOptions{.withoutTimestamps = true});
    EXPECT_EQ(run.windows(), windows) << what;
    EXPECT_EQ(result->text(), text) << what;
    EXPECT_EQ(result->segments().size(), windows.size()) << what;
    EXPECT_DOUBLE_EQ(run.timings.totalDecodingWindows, static_cast<double>(windows.size()));
    EXPECT_DOUBLE_EQ(run.timings.inputAudioSeconds, static_cast<double>(samples) / 16000);
    // Even the 1 s case, which decodes nothing, reports all of its samples as both completed and
    // total.
    EXPECT_EQ(run.progress->completedUnitCount(), static_cast<std::int64_t>(samples)) << what;
    EXPECT_EQ(run.progress->totalUnitCount(), static_cast<std::int64_t>(samples)) << what;
  }
}

// 720000 samples give two windows, so the progress reports name window 0 and then window 1.
TEST(TranscribeTask, ProgressNamesTheWindowBeingDecoded) {
  TaskRun run;
  run.run(720000, DecodingOptions{.withoutTimestamps = true});
  EXPECT_EQ(run.progressWindowIds, (std::vector<int>{0, 1}));
}

// Clip times are seconds at 16 kHz over 160000 samples (10 s). The expectations show that
// inputAudioSeconds runs from the first clip's start to the end of the audio, gaps included: 10 −
// 2 = 8 s, and 10 − 1 = 9 s even though the clips themselves span only 7 s.
TEST(TranscribeTask, TranscribesOnlyTheClips) {
  struct Case {
    const char* what;
    std::vector<float> clipTimestamps;
    std::vector<Window> windows;
    double inputAudioSeconds;
  };
  for (const auto& [what, clips, windows, seconds] : {
           Case{"from 2 s to the end", {2.0f}, {{32000, 128000}}, 8.0},
           Case{"1 s to 3 s and 5 s to the end",
                {1.0f, 3.0f, 5.0f},
                {{16000, 32000}, {80000, 80000}},
                9.0},
       }) {
    TaskRun run;
    run.run(160000, DecodingOptions{.withoutTimestamps = true, .clipTimestamps = clips});
    EXPECT_EQ(run.windows(), windows) << what;
    EXPECT_DOUBLE_EQ(run.timings.inputAudioSeconds, seconds) << what;
  }
}

TEST(TranscribeTask, FallsBackToHigherTemperaturesUntilAnAttemptPasses) {
  // Debug level, so that the info-level fallback message reaches the capture on the "Sotterra"
  // logger.
  Logging::setLogLevel(Logging::LogLevel::debug);
  testing::LogCapture log({"Sotterra"});
  // The first attempt's first token is too unlikely; the second passes.
  TaskRun run([](std::size_t call, const ScriptedTextDecoding::Call& asked) {
    // Only the first call is flagged for fallback, with the reason that the message is expected to
    // name.
    if (call == 0) {
      return spokenWindow({0}, asked.language,
                          DecodingFallback{true, "firstTokenLogProbThreshold"});
    }
    return spokenWindow({kOne}, asked.language);
  });
  const auto result = run.run(24000, DecodingOptions{.withoutTimestamps = true});
  // Logging is switched off before the assertions, so a failing ASSERT cannot leave debug logging
  // on for later tests.
  Logging::setLogLevel(Logging::LogLevel::none);

  ASSERT_EQ(run.decoder->calls.size(), 2u);
  // The second attempt is the first fallback, at a temperature one 0.2 step above the initial 0.0.
  EXPECT_FLOAT_EQ(run.decoder->calls[1].temperature, 0.2f);
  EXPECT_EQ(result->text(), "one");
  EXPECT_TRUE(log.containsAt(spdlog::level::info, "Fallback #1 (firstTokenLogProbThreshold)"));
  EXPECT_DOUBLE_EQ(run.timings.totalDecodingFallbacks, 1);
}

// Every attempt is flagged, so the task tries six temperatures from 0.0 to 1.0 in 0.2 steps and
// then keeps the last result. Call 5 speaks token 5, which is why the text reads "five". All six
// flagged attempts count as fallbacks, the last one included.
TEST(TranscribeTask, AWindowThatFailsEveryAttemptKeepsTheLastOne) {
  // Each attempt says its own number; every one is too repetitive.
  TaskRun run([](std::size_t call, const ScriptedTextDecoding::Call& asked) {
    // The token id equals the call index, so the kept text names the attempt it came from.
    return spokenWindow({static_cast<TokenId>(call)}, asked.language,
                        DecodingFallback{true, "compressionRatioThreshold"});
  });
  const auto result = run.run(24000, DecodingOptions{.withoutTimestamps = true});

  std::vector<float> temperatures;
  for (const auto& call : run.decoder->calls) {
    temperatures.push_back(call.temperature);
    // Every attempt starts from the prompt: the inputs were reset after the one before.
    EXPECT_EQ(call.cacheLengthAtStart, ScriptedTextDecoding::kPrefilled);
  }
  ASSERT_EQ(temperatures.size(), 6u);
  const std::vector<float> expected = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(temperatures[i], expected[i], 1e-6) << i;
  }
  EXPECT_EQ(result->text(), "five");
  EXPECT_DOUBLE_EQ(run.timings.totalDecodingFallbacks, 6);
}

// Both windows of a 45 s input must begin decoding with a cache length equal to the prefilled
// prompt, not carry over the previous window's tokens.
TEST(TranscribeTask, EveryWindowStartsFromThePrefilledPrompt) {
  TaskRun run;
  run.run(720000, DecodingOptions{.withoutTimestamps = true});
  ASSERT_EQ(run.decoder->calls.size(), 2u);
  for (const auto& call : run.decoder->calls) {
    EXPECT_EQ(call.cacheLengthAtStart, ScriptedTextDecoding::kPrefilled);
  }
}

// Each case decodes two windows (720000 samples). The expected results are the options' language
// if given, otherwise the first successful detection, otherwise "en". A detection of "" fails, and
// that window is decoded with no language.
TEST(TranscribeTask, TheLanguageIsTheOptionsElseTheFirstDetectedElseEnglish) {
  struct Case {
    const char* what;
    std::optional<std::string> language;
    std::vector<std::string> detections;  // per window; "" fails
    std::string expected;
    std::vector<std::optional<std::string>> decodedIn;
  };
  for (const auto& [what, language, detections, expected, decodedIn] : {
           Case{"the options' language", "de", {}, "de", {"de", "de"}},
           // Each window is decoded in its own detected language; the first one is reported.
           Case{"the first detected", std::nullopt, {"fr", "de"}, "fr", {"fr", "de"}},
           Case{"a failed detection is no answer",
                std::nullopt,
                {"", "de"},
                "en",
                {std::nullopt, "de"}},
       }) {
    TaskRun run;
    // Detection only comes into play on a multilingual decoder.
    run.decoder->multilingual = true;
    run.decoder->detections = detections;
    const auto result = run.run(
        720000,
        DecodingOptions{.language = language, .detectLanguage = true, .withoutTimestamps = true});
    EXPECT_EQ(result->language(), expected) << what;
    std::vector<std::optional<std::string>> asked;
    for (const auto& call : run.decoder->calls) asked.push_back(call.language);
    EXPECT_EQ(asked, decodedIn) << what;
  }

  // No window, no language heard: English, whatever the options say.
  TaskRun silent;
  // 16000 samples lie within the tail padding, so no window is decoded and the language falls back
  // to "en" despite the "de" option.
  EXPECT_EQ(silent.run(16000, DecodingOptions{.language = "de"})->language(), "en");
}

// The prompt is prefilled once with no language for the run, then again once detection returns
// "fr".
TEST(TranscribeTask, DetectingTheLanguagePrefillsThePromptForIt) {
  TaskRun run;
  run.decoder->multilingual = true;
  run.decoder->detections = {"fr"};
  run.run(24000, DecodingOptions{.detectLanguage = true, .withoutTimestamps = true});
  // Once for the run, then again with the detected language.
  EXPECT_EQ(run.decoder->prefilledLanguages,
            (std::vector<std::optional<std::string>>{std::nullopt, "fr"}));
}

TEST(TranscribeTask, AWindowEndingAtItsOwnStartDoesNotStallTheWalk) {
  // "<|0.00|><|0.00|>" then the end: the seeker would send the walk back to the same window.
  TaskRun run([](std::size_t, const ScriptedTextDecoding::Call&) {
    DecodingResult result;
    // Start and transcribe tokens, two time tokens at the window start, then the end token: a
    // window that ends where it began.
    result.tokens = {kScriptStart, kScriptTranscribe, kScriptTime, kScriptTime, kScriptEnd};
    // One zero log probability per token, so the result has a probability for each token.
    result.tokenLogProbs.resize(result.tokens.size());
    return result;
  });
  // Default options keep timestamps on, unlike the other tests, so the time tokens are read as
  // segment bounds.
  run.run(720000, DecodingOptions{});
  // The second seek advances by a full window to 480000 instead of repeating 0.
  EXPECT_EQ(run.seeks, (std::vector<int>{0, 480000}));
}

TEST(TranscribeTask, FailuresEndTheRun) {
  // Passes only if run throws a WhisperError equal to the expected one; returning normally adds a
  // failure, and any other exception type escapes the catch and fails the test.
  const auto expectError = [](TaskRun& run, const std::optional<DecodingOptions>& options,
                              WhisperError expected) {
    try {
      run.run(24000, options);
      ADD_FAILURE() << expected.what();
    } catch (const WhisperError& error) {
      EXPECT_EQ(error, expected);
    }
  };
  TaskRun noMel;
  noMel.features->fails = true;
  expectError(noMel, std::nullopt,
              WhisperError(WhisperError::Case::transcriptionFailed, "Mel output is nil"));
  TaskRun noEmbeddings;
  noEmbeddings.encoder->fails = true;
  expectError(noEmbeddings, std::nullopt,
              WhisperError(WhisperError::Case::transcriptionFailed, "Encoder output is nil"));
  TaskRun noAttempt;
  // A fallback count of −1 leaves no attempt to make, which the task reports as decodingFailed.
  expectError(noAttempt, DecodingOptions{.temperatureFallbackCount = -1},
              WhisperError(WhisperError::Case::decodingFailed, "Decoding failed"));
  // A clip past the samples has no samples to decode.
  TaskRun pastTheEnd;
  // The input is 24000 samples (1.5 s), while the clip spans 80000..144000.
  expectError(pastTheEnd, DecodingOptions{.clipTimestamps = {5.0f, 9.0f}},
              WhisperError(WhisperError::Case::transcriptionFailed, "Audio samples are nil"));

  TaskRun cancelled;
  std::stop_source stop;
  // The stop is requested before the run starts, so the task must throw before any decoder call.
  stop.request_stop();
  EXPECT_THROW(cancelled.run(24000, std::nullopt, stop.get_token()), CancellationError);
  EXPECT_TRUE(cancelled.decoder->calls.empty());
}

// Finalizing from raw tokens drops the start and end tokens and trims blanks. With no language
// given it reports "en", and with no segments it leaves seekTime unset.
TEST(TranscribeTask, TheResultTextLeavesOutSpecialTokensAndOuterBlanks) {
  const auto tokenizer = scriptTokenizer();
  const auto result = finalizeTranscriptionResult({kScriptStart, 1, 2, kScriptEnd}, {},
                                                  std::nullopt, TranscriptionTimings{}, *tokenizer);
  EXPECT_EQ(result->text(), "one two");
  EXPECT_EQ(result->language(), "en");
  EXPECT_FALSE(result->seekTime().has_value());
}

}  // namespace
}  // namespace hushscribe::whisper
