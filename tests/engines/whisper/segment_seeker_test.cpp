/*
 * Checks how SegmentSeeker turns one window's decoded tokens into segments and a next seek
 * position. Segments split at timestamp pairs and are offset by the window's start. Silent windows
 * yield none, and seek moves to the last timestamp or a whole window on. A fixed tokenizer speaks
 * the standard special ids. decoded gives each position a distinct log-probability, and seek fills
 * in the rate, the timestamp and end ids, and the defaults. expectSegments compares numbering,
 * times and tokens.
 */
#include "engines/whisper/segment_seeker.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/engines/whisper/map_tokenizer.h"

namespace hushscribe::whisper {
namespace {

constexpr TokenId kEnd = 50257;
constexpr TokenId kStart = 50258;
constexpr TokenId kEnglish = 50259;
constexpr TokenId kTranscribe = 50359;
constexpr TokenId kTime = 50364;  // "<|0.00|>"
constexpr TokenId kHello = 10;
constexpr TokenId kThere = 11;
constexpr TokenId kWorld = 12;
constexpr int kRate = 16000;
// 480000 samples at 16000 per second is a 30 s window.
constexpr int kWindow = 480000;

// Each step is 0.02 s, so t(100) is "<|2.00|>" and t(200) is "<|4.00|>".
TokenId t(int steps) { return kTime + steps; }

// The standard vocabulary's special tokens and three words, as one tokenizer.
const WhisperTokenizerWrapper& tokenizer() {
  // Being static, the wrapper is built once and the returned reference stays valid.
  static const WhisperTokenizerWrapper wrapper(
      std::make_shared<MapTokenizer>(std::map<TokenId, std::string>{
          {kHello, " hello"},
          {kThere, " there"},
          {kWorld, " world"},
          {kEnd, "<|endoftext|>"},
          {kStart, "<|startoftranscript|>"},
          {kEnglish, "<|en|>"},
          {kTranscribe, "<|transcribe|>"},
          {t(0), "<|0.00|>"},
          {t(100), "<|2.00|>"},
          {t(200), "<|4.00|>"},
      }),
      "");
  return wrapper;
}

DecodingResult decoded(std::vector<TokenId> tokens) {
  DecodingResult result;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Position i gets -0.1·i, so a segment's log-probabilities reveal which positions it took. For
    // example, t(100) at position 4 has -0.4.
    result.tokenLogProbs.push_back({{tokens[i], -0.1f * static_cast<float>(i)}});
  }
  result.tokens = std::move(tokens);
  result.avgLogProb = -0.2f;
  result.temperature = 0.4f;
  result.compressionRatio = 1.5f;
  return result;
}

SeekPoint seek(const DecodingResult& result, int currentSeek, int segmentSize = kWindow,
               const DecodingOptions& options = {}, int segmentsSoFar = 0) {
  // The tokenizer decodes segment text, and kTime and kEnd tell timestamps and the end token
  // apart.
  return SegmentSeeker().findSeekPointAndSegments(result, options, segmentsSoFar, currentSeek,
                                                  segmentSize, kRate, kTime, kEnd, tokenizer());
}

struct Span {
  float start;
  float end;
  std::vector<TokenId> tokens;
};

void expectSegments(const SeekPoint& point, const std::vector<Span>& expected, int firstId = 0) {
  ASSERT_TRUE(point.segments.has_value());
  ASSERT_EQ(point.segments->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& segment = (*point.segments)[i];
    // Ids count on from firstId, which is the number of segments before this window.
    EXPECT_EQ(segment.id, firstId + static_cast<int>(i));
    EXPECT_FLOAT_EQ(segment.start, expected[i].start) << "segment " << i;
    EXPECT_FLOAT_EQ(segment.end, expected[i].end) << "segment " << i;
    EXPECT_EQ(segment.tokens, expected[i].tokens) << "segment " << i;
  }
}

TEST(SegmentSeeker, CutsAtTimestampPairsAndSeeksToTheLastTimestamp) {
  const std::vector<TokenId> prompt = {kStart, kEnglish, kTranscribe};
  struct Case {
    const char* what;
    std::vector<TokenId> ending;
  };
  for (const auto& [what, ending] : {
           // A single closing timestamp: the last segment is closed by it.
           Case{"single timestamp ending", {t(200), kEnd}},
           // A closing pair: the second timestamp starts a segment that never comes.
           Case{"timestamp pair ending", {t(200), t(200), kEnd}},
       }) {
    auto tokens = prompt;
    tokens.insert(tokens.end(), {t(0), kHello, t(100), t(100), kWorld});
    tokens.insert(tokens.end(), ending.begin(), ending.end());
    const auto point = seek(decoded(tokens), 0);
    // The last timestamp, t(200) = 4.00 s, times 16000 gives a seek of 64000 either way.
    EXPECT_EQ(point.seek, 64000) << what;
    // The pair t(100), t(100) ends the first segment and starts the second. The prompt stays in
    // the first segment.
    expectSegments(point, {{0.0f, 2.0f, {kStart, kEnglish, kTranscribe, t(0), kHello, t(100)}},
                           {2.0f, 4.0f, {t(100), kWorld, t(200)}}});
  }
}

TEST(SegmentSeeker, SegmentsCarryTheirWindowTheirNumbersAndTheAttemptsStatistics) {
  const auto result =
      decoded({kStart, t(0), kHello, t(100), t(100), kWorld, t(200), kThere, kHello, kEnd});
  // A seek of 32000 samples is 2 s, so each time gains 2 s: t(0) becomes 2.0 and t(200) becomes
  // 6.0. Five earlier segments make the ids start at 5.
  const auto point = seek(result, 32000, kWindow, {}, 5);
  // Times count from the start of the samples: the window starts at 2 s. Text after the last
  // timestamp belongs to the last segment.
  expectSegments(point,
                 {{2.0f, 4.0f, {kStart, t(0), kHello, t(100)}},
                  {4.0f, 6.0f, {t(100), kWorld, t(200), kThere, kHello, kEnd}}},
                 5);
  // No timestamp after the last text: the whole window was heard.
  EXPECT_EQ(point.seek, 32000 + kWindow);
  const auto& second = (*point.segments)[1];
  EXPECT_EQ(second.seek, 32000);
  // Special tokens stay in the text because skipSpecialTokens is off by default.
  EXPECT_EQ(second.text, "<|2.00|> world<|4.00|> there hello<|endoftext|>");
  ASSERT_EQ(second.tokenLogProbs.size(), 6u);
  // t(100) is at position 4 of the window, which gives -0.4.
  EXPECT_EQ(second.tokenLogProbs[0], (std::map<TokenId, float>{{t(100), -0.4f}}));
  EXPECT_FLOAT_EQ(second.temperature, 0.4f);
  EXPECT_FLOAT_EQ(second.avgLogprob, -0.2f);
  EXPECT_FLOAT_EQ(second.compressionRatio, 1.5f);
  EXPECT_FALSE(second.words.has_value());
}

TEST(SegmentSeeker, AWindowWithoutPairsIsOneSegment) {
  struct Case {
    const char* what;
    std::vector<TokenId> tokens;
    int segmentSize;
    float end;
  };
  for (const auto& [what, tokens, segmentSize, end] : {
           // Without a closing time, a segment ends at its window's length: 24000 / 16000 = 1.5 s
           // after the start at 1.0 s.
           Case{"no timestamps: the window's length", {kStart, kHello, kWorld, kEnd}, 24000, 1.5f},
           // The first time token says nothing about the length.
           Case{"only <|0.00|>", {kStart, t(0), kHello, kEnd}, 24000, 1.5f},
           Case{"up to its last timestamp", {kStart, t(0), kHello, t(100), kEnd}, kWindow, 2.0f},
       }) {
    const auto point = seek(decoded(tokens), 16000, segmentSize);
    expectSegments(point, {{1.0f, 1.0f + end, tokens}});
    // Even when the segment ends at its last timestamp, seek still moves by the whole segmentSize.
    EXPECT_EQ(point.seek, 16000 + segmentSize) << what;
  }
}

TEST(SegmentSeeker, SkippingSpecialTokensLeavesThemOutOfTheSegmentText) {
  const auto result = decoded({kStart, kEnglish, kTranscribe, kHello, kWorld, kEnd});
  EXPECT_EQ(seek(result, 0).segments->front().text,
            "<|startoftranscript|><|en|><|transcribe|> hello world<|endoftext|>");
  EXPECT_EQ(seek(result, 0, kWindow, {.skipSpecialTokens = true}).segments->front().text,
            " hello world");
}

TEST(SegmentSeeker, ASilentWindowHasNoSegmentsAndMovesOneWindowOn) {
  auto result = decoded({kStart, kHello, kEnd});
  result.noSpeechProb = 0.9f;
  result.avgLogProb = -1.5f;
  // A high no-speech probability together with a low average log-probability drops the window, and
  // seek moves one window on: 16000 + 24000 = 40000.
  const auto silent = seek(result, 16000, 24000);
  EXPECT_EQ(silent.seek, 40000);
  EXPECT_FALSE(silent.segments.has_value());

  // Confidently decoded text is kept whatever the no-speech probability.
  result.avgLogProb = -0.5f;
  // At -0.5 the average log-probability clears the default threshold, so the window keeps its
  // segments.
  EXPECT_TRUE(seek(result, 16000, 24000).segments.has_value());
  // Without a log-probability threshold only the no-speech probability counts.
  EXPECT_FALSE(seek(result, 16000, 24000, {.logProbThreshold = std::nullopt}).segments);
  // Without a no-speech threshold nothing is silent.
  EXPECT_TRUE(seek(result, 16000, 24000, {.noSpeechThreshold = std::nullopt}).segments);
}

TEST(SegmentSeeker, AWindowEndingInAPairAtItsStartStillMovesOn) {
  // Seeking to the pair's time would decode the same window again and again.
  const auto point = seek(decoded({kStart, kEnglish, kTranscribe, t(0), t(0), kEnd}), 32000);
  EXPECT_EQ(point.seek, 32000 + kWindow);
  // The segment both starts and ends at the window's start, 2.0 s.
  expectSegments(point, {{2.0f, 2.0f, {kStart, kEnglish, kTranscribe, t(0)}}});
}

}  // namespace
}  // namespace hushscribe::whisper
