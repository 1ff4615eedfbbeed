// The logits filters and the token sampler on logits the tests write down.
#include "engines/whisper/logits_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "engines/whisper/logits_filter_list.h"
#include "engines/whisper/logits_filter_scores.h"
#include "engines/whisper/logits_filter_timestamps.h"
#include "engines/whisper/token_sampler.h"
#include "tests/engines/whisper/scripted_vocabulary.h"

namespace hushscribe::whisper {
namespace {

using namespace scripted;
using runtime::DataType;
using runtime::MultiArray;

// The filters write negative infinity into suppressed scores, and forbiddenIds looks for exactly
// that value.
constexpr float kForbidden = -std::numeric_limits<float>::infinity();

// The shape is [1, 1, N] with id i at flat index i. Passing float16 checks that filters and
// sampler read the narrower type.
MultiArray logitsOf(const std::vector<float>& scores, DataType type = DataType::float32) {
  MultiArray logits({1, 1, static_cast<std::int64_t>(scores.size())}, type);
  for (std::size_t i = 0; i < scores.size(); ++i) {
    logits.setValue(static_cast<std::int64_t>(i), scores[i]);
  }
  return logits;
}

// Scores where the text token "a" and the end token stand far above everything else, so the
// timestamp probability rule forces nothing even where the pairing rule forbids all text.
MultiArray textLeaning() {
  std::vector<float> scores(kVocabulary, 0.0f);
  // Id 0 is "a" in the scripted vocabulary.
  scores[0] = 10.0f;
  scores[kEnd] = 10.0f;
  return logitsOf(scores);
}

// Ids come out in ascending order because the scan runs by id, so expected lists must be sorted.
std::vector<TokenId> forbiddenIds(const MultiArray& logits) {
  std::vector<TokenId> ids;
  const auto scores = scoresOf(logits);
  for (std::size_t id = 0; id < scores.size(); ++id) {
    if (scores[id] == kForbidden) ids.push_back(static_cast<TokenId>(id));
  }
  return ids;
}

// The range is half-open, [begin, end), and it is empty when begin is not below end.
std::vector<TokenId> idRange(TokenId begin, TokenId end) {
  std::vector<TokenId> ids;
  for (TokenId id = begin; id < end; ++id) ids.push_back(id);
  return ids;
}

std::vector<TokenId> joined(std::vector<TokenId> a, const std::vector<TokenId>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// All tests share the specials of the tokenizer that has language tokens.
const SpecialTokens kSpecial = scripted::tokenizer()->specialTokens();

TEST(SuppressBlankFilterTest, ForbidsBlankAndEndOnlyAtTheFirstSampledPosition) {
  // With 3, only a token list of exactly three entries is the first sampled position. The map
  // below checks lengths 2, 3 and 4.
  const SuppressBlankFilter filter(kSpecial, 3);
  for (const auto& [length, expected] :
       std::map<std::size_t, std::vector<TokenId>>{{2, {}}, {3, {kBlank, kEnd}}, {4, {}}}) {
    const auto logits = textLeaning();
    // Only the length matters to this filter, not which tokens are present.
    const std::vector<TokenId> tokens(length, kStart);
    filter.filterLogits(logits, tokens);
    EXPECT_EQ(forbiddenIds(logits), expected) << "after " << length << " tokens";
  }
}

TEST(LogitsFilterListTest, BuildsWhatTheOptionsAskForAndKeepsSpecialIdsOutOfSuppression) {
  DecodingOptions options;
  options.withoutTimestamps = true;
  // With timestamps off, no suppressed tokens and no blank suppression, no filter is built at all.
  EXPECT_TRUE(makeLogitsFilters(options, kSpecial, 0, 4, true).empty());

  // kTranscribe is special, and the expected result below shows it is dropped from suppression.
  // Only ids 1 and 3 end up forbidden.
  options.supressTokens = {1, kTranscribe, 3};
  options.suppressBlank = true;
  const auto filters = makeLogitsFilters(options, kSpecial, 2, 4, true);
  // One filter does the token suppression and the other does blank suppression. The 2 passed in
  // makes two tokens the blank filter's first position.
  ASSERT_EQ(filters.size(), 2u);
  const auto logits = textLeaning();
  const std::vector<TokenId> twoTokens{kStart, kEnglish};  // the blank filter's first position
  for (const auto& filter : filters) filter->filterLogits(logits, twoTokens);
  EXPECT_EQ(forbiddenIds(logits), (std::vector<TokenId>{1, 3, kBlank, kEnd}));

  options.withoutTimestamps = false;
  options.maxInitialTimestamp = 1.0f;
  const auto withTimestamps = makeLogitsFilters(options, kSpecial, 2, 4, true);
  // Turning timestamps back on appends the timestamp rules last, after the two filters above.
  ASSERT_EQ(withTimestamps.size(), 3u);
  const auto* rules = dynamic_cast<const TimestampRulesFilter*>(withTimestamps.back().get());
  ASSERT_NE(rules, nullptr);
  // 1.0 s divided by 0.02 s per timestamp step gives index 50.
  EXPECT_EQ(rules->maxInitialTimestampIndex(), 50);
}

TEST(LogitsFilterScoresTest, WritesThroughStridesAndFloat16) {
  // Every other element of a float16 buffer of twice the vocabulary.
  MultiArray storage({1, 1, 2 * kVocabulary}, DataType::float16);
  // The view's stride of 2 on the last axis puts logical id i at storage element 2·i.
  const auto logits =
      MultiArray::overMemory(storage.dataPointer(), {1, 1, kVocabulary}, DataType::float16,
                             {0, 0, 2}, [keep = storage](void*) {});
  // The end lies past the vocabulary, yet only ids kTime0 to 63 are forbidden below, so the range
  // stops at the array's length.
  suppressRange(logits, kTime0, kVocabulary + 100);
  // The id kVocabulary + 5 is outside the array and forbids nothing. Only id 2 takes effect.
  const TokenId two[] = {2, kVocabulary + 5};
  suppressTokens(logits, two);
  EXPECT_EQ(forbiddenIds(logits), joined({2}, idRange(kTime0, kVocabulary)));
  // Element 5 lies between id 2 at element 4 and id 3 at element 6. It stays 0, which shows that
  // writes follow the stride.
  EXPECT_EQ(storage.value(2 * 2 + 1), 0.0) << "the element between two scores";
}

TEST(LanguageLogitsFilterTest, LeavesOnlyLanguageTokensAndTheSamplerPicksTheLikeliest) {
  const auto tokenizer = scripted::tokenizer();
  const LanguageLogitsFilter filter(tokenizer->allLanguageTokens(), kVocabulary, 1);
  // Every other token scores 5.0, so a language token can only win if everything else is
  // forbidden.
  std::vector<float> scores(kVocabulary, 5.0f);
  scores[kGerman] = 1.0f;
  scores[kJavanese] = 2.0f;
  scores[kEnglish] = 0.5f;
  const std::vector<TokenId> start{kStart};

  const auto untouched = logitsOf(scores);
  // An empty token list comes before the filter's sample position of 1, so it leaves the scores
  // untouched.
  filter.filterLogits(untouched, {});
  EXPECT_TRUE(forbiddenIds(untouched).empty()) << "before sampleBegin";

  const auto logits = logitsOf(scores);
  filter.filterLogits(logits, start);
  std::vector<TokenId> allowed;
  for (TokenId id = 0; id < kVocabulary; ++id) {
    if (scoresOf(logits)[static_cast<std::size_t>(id)] != kForbidden) allowed.push_back(id);
  }
  // The scripted tokenizer has exactly three language tokens, 22, 23 and 24.
  EXPECT_EQ(allowed, (std::vector<TokenId>{kEnglish, kGerman, kJavanese}));
  GreedyTokenSampler sampler(0, kEnd, {});
  // At temperature 0 the sampler takes the highest allowed score, kJavanese at 2.0, and appends it
  // after kStart.
  EXPECT_EQ(sampler.update(start, logits, {0}).tokens.back(), kJavanese);
}

// The timestamp rules on a multilingual model after the prompt [SOT, en, transcribe, <|0.00|>].
struct TimestampCase {
  const char* name;
  // These are the tokens sampled after the prompt, and the filter is handed them joined to it.
  std::vector<TokenId> sampled;
  // This list may be unsorted; the loop sorts it before comparing.
  std::vector<TokenId> forbidden;
};

TEST(TimestampRulesFilterTest, PairsAndOrdersTimestamps) {
  const std::vector<TokenId> prompt{kStart, kEnglish, kTranscribe, kTime0};
  // The 4 matches the prompt's length, so only tokens after kTime0 count as sampled.
  const TimestampRulesFilter filter(kSpecial, 4, std::nullopt, true);
  const auto timestampsFrom = [](TokenId first) { return idRange(first, kVocabulary); };
  const std::vector<TimestampCase> cases{
      {"the prompt alone", {}, {kNoTimestamps}},
      {"a first sampled timestamp", {kTime0 + 5}, joined({kNoTimestamps}, timestampsFrom(kTime0))},
      {"text then one timestamp",
       {1, kTime0 + 5},
       joined(joined(idRange(0, kEnd), {kNoTimestamps}), idRange(kTime0, kTime0 + 5))},
      {"text after a timestamp",
       {kTime0 + 5, 1},
       joined({kNoTimestamps}, idRange(kTime0, kTime0 + 6))},
      {"a closed pair",
       {1, kTime0 + 5, kTime0 + 5},
       joined({kNoTimestamps}, timestampsFrom(kTime0))},
  };
  for (const auto& c : cases) {
    const auto logits = textLeaning();
    filter.filterLogits(logits, joined(prompt, c.sampled));
    auto expected = c.forbidden;
    std::sort(expected.begin(), expected.end());
    // Each case leads to a different outcome. A lone sampled timestamp forbids every timestamp.
    // After text and one timestamp, text and earlier times are forbidden, but the same time is
    // still allowed. Text after kTime0 + 5 needs a later time. A closed pair forbids all
    // timestamps.
    EXPECT_EQ(forbiddenIds(logits), expected) << c.name;
  }
}

TEST(TimestampRulesFilterTest, LeavesPromptsWithoutATaskTokenAlone) {
  const TimestampRulesFilter filter(kSpecial, 4, std::nullopt, true);
  const auto logits = textLeaning();
  // Tokens from the previous text come before kStart here, and with 4 as the second argument the
  // filter forbids nothing.
  filter.filterLogits(logits, std::vector<TokenId>{kStartOfPrevious, 1, 2, kStart, kEnglish,
                                                   kTranscribe, kTime0, kTime0 + 3});
  EXPECT_TRUE(forbiddenIds(logits).empty());

  const TimestampRulesFilter singleLanguage(kSpecial, 2, std::nullopt, false);
  const auto english = textLeaning();
  singleLanguage.filterLogits(english, std::vector<TokenId>{kStart, kTime0});
  // A single-language prompt of two tokens gets the same result as the multilingual prompt alone:
  // only kNoTimestamps is forbidden.
  EXPECT_EQ(forbiddenIds(english), (std::vector<TokenId>{kNoTimestamps}));
}

TEST(TimestampRulesFilterTest, ForcesATimestampWhenTimestampsTogetherAreLikelier) {
  const std::vector<TokenId> prompt{kStart, kEnglish, kTranscribe, kTime0};
  const TimestampRulesFilter filter(kSpecial, 4, std::nullopt, true);
  // Every score equal: 33 timestamps together outweigh any one text token.
  const auto flat = logitsOf(std::vector<float>(kVocabulary, 0.0f));
  filter.filterLogits(flat, prompt);
  // With all 64 scores equal, the 33 timestamps (31 to 63) hold 33/64 of the mass, against 1/64
  // for any other token. So ids 0 to 30 are all forbidden.
  EXPECT_EQ(forbiddenIds(flat), joined(idRange(0, kTime0), {}));

  // One text token just likelier than all timestamps together is left alone.
  std::vector<float> scores(kVocabulary, 0.0f);
  // exp(log 33 + 0.01) ≈ 33.33 is above the 33 × exp(0) of all the timestamps together, so no
  // timestamp is forced.
  scores[4] = std::log(33.0f) + 0.01f;
  const auto leaning = logitsOf(scores);
  filter.filterLogits(leaning, prompt);
  EXPECT_EQ(forbiddenIds(leaning), (std::vector<TokenId>{kNoTimestamps}));
}

TEST(GreedyTokenSamplerTest, TemperatureZeroTakesTheMaximumWithItsLogProbability) {
  GreedyTokenSampler sampler(0, kEnd, {});
  std::vector<float> scores(kVocabulary, kForbidden);
  scores[3] = 1.0f;
  scores[7] = 2.0f;
  scores[kEnd] = 0.5f;
  const auto result = sampler.update({kStart}, logitsOf(scores, DataType::float16), {0.0f});
  // Forbidden scores add exp(-inf) = 0, so only the three finite scores make up the normaliser.
  const double total = std::exp(1.0) + std::exp(2.0) + std::exp(0.5);
  EXPECT_EQ(result.tokens, (std::vector<TokenId>{kStart, 7}));
  EXPECT_NEAR(result.logProbs.back(), std::log(std::exp(2.0) / total), 1e-5);
  // Token 7 is not kEnd, so decoding continues.
  EXPECT_FALSE(result.completed);

  scores[kEnd] = 3.0f;
  const auto ending = sampler.update(result.tokens, logitsOf(scores), result.logProbs);
  EXPECT_TRUE(ending.completed);
  // finalize hands back an already completed result unchanged.
  EXPECT_EQ(sampler.finalize(ending.tokens, ending.logProbs), ending);
  const auto finalized = sampler.finalize({kStart, 7}, {0.0f, -0.5f});
  // On an unfinished result, finalize appends kEnd with log-probability 0 and marks the result
  // completed.
  EXPECT_EQ(finalized, (SamplingResult{{kStart, 7, kEnd}, {0.0f, -0.5f, 0.0f}, true}));
}

TEST(GreedyTokenSamplerTest, TopKDrawsAmongTheKLikeliestInProportion) {
  std::vector<float> scores(kVocabulary, kForbidden);
  // These probabilities sum to 1, so the scores are already log-probabilities. Top-2 renormalises
  // to 0.5/0.8 = 0.625 and 0.3/0.8 = 0.375.
  scores[2] = std::log(0.5f);
  scores[5] = std::log(0.3f);
  scores[9] = std::log(0.2f);
  const auto logits = logitsOf(scores);
  DecodingOptions options;
  options.topK = 2;
  GreedyTokenSampler sampler(1.0f, kEnd, options, 7);
  std::map<TokenId, int> counts;
  constexpr int kDraws = 4000;
  for (int i = 0; i < kDraws; ++i) {
    const auto result = sampler.update({}, logits, {});
    ++counts[result.tokens.back()];
    EXPECT_NEAR(result.logProbs.back(), scores[static_cast<std::size_t>(result.tokens.back())],
                1e-5)
        << "the unrenormalised probability";
  }
  EXPECT_EQ(counts.size(), 2u) << "only the two likeliest";
  EXPECT_NEAR(counts[2] / double(kDraws), 0.5 / 0.8, 0.03);
  EXPECT_NEAR(counts[5] / double(kDraws), 0.3 / 0.8, 0.03);

  // The same seed draws the same tokens; a high temperature flattens the draws.
  GreedyTokenSampler again(1.0f, kEnd, options, 7), hot(100.0f, kEnd, options, 7);
  GreedyTokenSampler first(1.0f, kEnd, options, 7);
  int hotTwos = 0;
  for (int i = 0; i < 200; ++i) {
    // Two samplers seeded with 7 must produce the same tokens draw for draw.
    EXPECT_EQ(again.update({}, logits, {}).tokens, first.update({}, logits, {}).tokens);
    hotTwos += hot.update({}, logits, {}).tokens.back() == 2;
  }
  EXPECT_GT(hotTwos, 70);
  EXPECT_LT(hotTwos, 130);
}

}  // namespace
}  // namespace hushscribe::whisper
