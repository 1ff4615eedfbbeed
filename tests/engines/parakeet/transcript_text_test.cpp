/*
 * Checks how decoded tokens become text, confidence, token timings and an ASRResult that
 * round-trips through JSON. The small vocabulary has ▁ word-start marks, an empty piece and a
 * piece wrapped in white space, and the ids 99 and 4000 are missing from it.
 */
#include "engines/parakeet/transcript_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engines/common/logging.h"
#include "tests/support/log_capture.h"

namespace hushscribe::parakeet {
namespace {

// Ids 1 and 2 start words, 3 is an empty piece, 4 continues a word, and 5 has a marked x between a
// tab and a space.
const Vocabulary kVocabulary = {
    {1, "\u2581hello"}, {2, "\u2581world"}, {3, ""}, {4, "ing"}, {5, "\t\u2581x "}};

// Tokens of the ids, a frame apart, with the given confidences (0.9 where none is given).
std::vector<EmittedToken> tokensOf(const std::vector<int>& ids,
                                   const std::vector<float>& confidences = {}) {
  std::vector<EmittedToken> tokens;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    tokens.push_back(
        {ids[i], static_cast<int>(i), i < confidences.size() ? confidences[i] : 0.9f, 1});
  }
  return tokens;
}

TEST(TranscriptTextTest, PiecesBecomeText) {
  struct Row {
    std::vector<int> ids;
    std::string text;
  };
  // ▁ becomes a space and the leading space is trimmed; unknown 99 and empty 3 add nothing, and 4
  // joins the previous word; piece 5 trims to "x".
  for (const auto& row : std::vector<Row>{
           {{1, 2}, "hello world"}, {{1, 99, 3, 2, 4}, "hello worlding"}, {{}, ""}, {{5}, "x"}}) {
    EXPECT_EQ(textOf(tokensOf(row.ids), kVocabulary), row.text);
  }
}

TEST(TranscriptTextTest, ConfidenceRules) {
  auto& logger = *logging::logger("ASR");
  testing::LogCapture log({"ASR"});
  // White-space-only text gives 0.1 whatever the tokens say.
  EXPECT_FLOAT_EQ(confidenceOf(" \n", tokensOf({1}), logger), 0.1f);
  // The mean of 0.9 and 0.5 is 0.7.
  EXPECT_FLOAT_EQ(confidenceOf("hello", tokensOf({1, 2}, {0.9f, 0.5f}), logger), 0.7f);
  // 0.01 is raised to the 0.1 floor.
  EXPECT_FLOAT_EQ(confidenceOf("hello", tokensOf({1}, {0.01f}), logger), 0.1f);
  EXPECT_EQ(log.count("Expected token confidences"), 0u);
  // With no tokens the confidence is 0.5 and a warning is logged once.
  EXPECT_FLOAT_EQ(confidenceOf("hello", {}, logger), 0.5f);
  EXPECT_EQ(log.count("Expected token confidences but got none - this should not happen"), 1u);
}

TEST(TranscriptTextTest, TimingsFollowTimestampsAndDurations) {
  // Out of order on purpose: timings come out sorted by timestamp.
  const std::vector<EmittedToken> tokens = {
      {2, 10, 0.8f, 0}, {1, 0, 0.9f, 3}, {99, 12, 0.7f, 0}, {4, 30, 0.6f, 0}};
  const auto timings = tokenTimingsOf(tokens, kVocabulary);
  ASSERT_EQ(timings.size(), 4u);
  EXPECT_EQ(timings[0].token, " hello");
  EXPECT_EQ(timings[0].tokenId, 1);
  // With a duration, a token ends at (frame + duration) * 0.08 s: (0 + 3) * 0.08.
  EXPECT_DOUBLE_EQ(timings[0].endTime, 3 * 0.08) << "its own three frames";
  EXPECT_FLOAT_EQ(timings[0].confidence, 0.9f);
  EXPECT_EQ(timings[1].token, " world");
  // With zero duration, a token ends at the next token's timestamp: 12 * 0.08.
  EXPECT_DOUBLE_EQ(timings[1].endTime, 12 * 0.08) << "runs on to the next token";
  // An id without a vocabulary entry appears as token_ followed by the id.
  EXPECT_EQ(timings[2].token, "token_99");
  EXPECT_DOUBLE_EQ(timings[2].endTime, 30 * 0.08);
  EXPECT_DOUBLE_EQ(timings[3].endTime, 30 * 0.08 + 0.08) << "the last token lasts a frame";

  EXPECT_TRUE(tokenTimingsOf({}, kVocabulary).empty());
}

TEST(TranscriptTextTest, TokensWithoutAVocabularyEntryAreLeftOutWithAWarning) {
  testing::LogCapture log({"ASR"});
  const auto result =
      makeResult(tokensOf({1, 99, 2, 4000}), kVocabulary, 1.0, 0.1, *logging::logger("ASR"));
  EXPECT_EQ(result.text, "hello world");
  // 99 and 4000 are missing, giving 2 of 4; their text is dropped.
  EXPECT_EQ(log.count("2 of 4 decoded tokens have no vocabulary entry and add no text"), 1u);

  makeResult(tokensOf({1, 3}), kVocabulary, 1.0, 0.1, *logging::logger("ASR"));
  // The count stays at 1: id 3 adds no new warning, because its empty piece is an entry.
  EXPECT_EQ(log.count("decoded tokens have no vocabulary entry"), 1u) << "an empty piece is known";
}

TEST(TranscriptTextTest, ResultsRoundTripThroughJson) {
  auto result = makeResult({{1, 0, 0.9f, 1}, {2, 5, 0.7f, 1}}, kVocabulary, 1.5, 0.25,
                           *logging::logger("ASR"));
  EXPECT_EQ(result.text, "hello world");
  EXPECT_FALSE(result.performanceMetrics.has_value());
  const nlohmann::json json = result;
  EXPECT_EQ(json.at("text"), "hello world");
  EXPECT_EQ(json.at("tokenTimings").size(), 2u);
  // Absent metrics are left out of the JSON altogether, and reading it back restores an equal
  // result.
  EXPECT_FALSE(json.contains("performanceMetrics"));
  EXPECT_EQ(json.get<ASRResult>(), result);

  // With metrics present, including an empty optional field, the JSON still round-trips to an
  // equal result.
  result.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 25.f, 300.f, std::nullopt};
  EXPECT_EQ(nlohmann::json(result).get<ASRResult>(), result);
}

}  // namespace
}  // namespace hushscribe::parakeet
