/*
 * Checks that the null desktop parts and the unavailable transcriber answer each request with a
 * stated error, a denial or an empty value, and that callbacks are answered before the call
 * returns.
 */
#include <gtest/gtest.h>

#include "audio/recorder_error.h"
#include "platform/null/null_desktop_parts.h"
#include "platform/null/unavailable_transcriber.h"

namespace hushscribe {
namespace {

TEST(NullDesktopParts, RefuseWhatTheyCannotDoAndSayWhy) {
  const auto recorder = makeNullRecorder();
  try {
    recorder->start();
    ADD_FAILURE() << "a recording started";
  } catch (const RecorderError& e) {
    EXPECT_EQ(e.errorCase(), RecorderError::Case::failedToStart);
    EXPECT_STREQ(e.what(), "Could not start audio recording");
  }
  // A failed start leaves no recorder object behind.
  EXPECT_EQ(recorder->recorder(), nullptr);
  try {
    recorder->stop();
    ADD_FAILURE() << "a recording ended";
  } catch (const RecorderError& e) {
    // Stopping without a recording reports a different case than a failed start.
    EXPECT_EQ(e.errorCase(), RecorderError::Case::notRecording);
  }

  const auto loginItems = makeNullLoginItems();
  // Enabling login items is refused, while disabling is accepted and leaves the item off.
  EXPECT_THROW(loginItems->setEnabled(true), std::runtime_error);
  EXPECT_NO_THROW(loginItems->setEnabled(false));
  EXPECT_FALSE(loginItems->isEnabled());

  EXPECT_EQ(makeNullInserter()->captureTarget(), std::nullopt);
}

TEST(NullDesktopParts, GrantNothingAndAnswerEachRequestOnce) {
  const auto permissions = makeNullPermissions();
  std::vector<bool> answers;
  permissions->requestMicrophoneAccess([&](bool granted) { answers.push_back(granted); });
  // The answer is checked right after the request, so the callback must run exactly once before
  // requestMicrophoneAccess returns.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(permissions->microphoneAuthorization(), MicrophoneAuthorization::denied);
  EXPECT_FALSE(permissions->isAccessibilityTrusted(true));
  EXPECT_FALSE(permissions->isAccessibilityTrusted(false)) << "prompting grants nothing";
}

TEST(UnavailableTranscriber, PreparingAndTranscribingFailWithTheReason) {
  const auto transcriber = makeUnavailableTranscriber();
  std::vector<std::string> failures;
  transcriber->prepare([&](Outcome<> outcome) {
    failures.push_back(outcome.ok() ? "prepared" : outcome.errorDescription());
  });
  transcriber->transcribe(
      "/no/such/recording.wav", LanguageMode::automatic(), [&](Outcome<Transcript> outcome) {
        failures.push_back(outcome.ok() ? "transcribed" : outcome.errorDescription());
      });
  const std::string reason = "No speech engine is available in this build";
  // Both callbacks have run by the time their calls return, each with the same reason, and neither
  // reports success.
  EXPECT_EQ(failures, (std::vector<std::string>{reason, reason}));
}

}  // namespace
}  // namespace hushscribe
