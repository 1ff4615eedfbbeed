#include <gtest/gtest.h>

#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/chunk_token_merge.h"

namespace hushscribe::tidewell {
namespace {

std::vector<ChunkToken> tokens(const std::vector<std::pair<int, int>>& idsAndFrames) {
  std::vector<ChunkToken> list;
  for (const auto& [id, frame] : idsAndFrames) list.push_back({id, frame, 0.9f, 1});
  return list;
}

std::vector<std::pair<int, int>> idsAndFrames(const std::vector<ChunkToken>& list) {
  std::vector<std::pair<int, int>> pairs;
  for (const auto& token : list) pairs.emplace_back(token.token, token.timestamp);
  return pairs;
}

TEST(ChunkLayoutTest, DerivedSizesAndBoundaries) {
  const auto sizes = ChunkSizes::derive(1280, 2.0);
  EXPECT_EQ(sizes.chunk, 238080);
  EXPECT_EQ(sizes.overlap, 32000 / 1280 * 1280);
  EXPECT_EQ(sizes.stride, 206080);

  auto spans = chunkSpans(240001, 1280, 2.0);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].start, 0);
  EXPECT_EQ(spans[0].validEnd, 238080);
  EXPECT_EQ(spans[0].readStart, 0);
  EXPECT_FALSE(spans[0].isLast);
  EXPECT_EQ(spans[1].start, 206080);
  EXPECT_EQ(spans[1].readStart, 204800);
  EXPECT_EQ(spans[1].validEnd - spans[1].readStart, 35201);
  EXPECT_EQ((35201 - spans[1].contextSamples() + 1279) / 1280, 27) << "actual frames";
  EXPECT_TRUE(spans[1].isLast);

  spans = chunkSpans(444160, 1280, 2.0);
  ASSERT_EQ(spans.size(), 2u) << "the second chunk ends exactly at the end";
  EXPECT_EQ(spans[1].validEnd, 444160);
  EXPECT_TRUE(spans[1].isLast);
}

TEST(ChunkTokenMergeTest, WorkedMergeKeepsTheLeftCopiesOfTheMatchedRun) {
  const auto left = tokens({{10, 0}, {11, 162}, {12, 169}, {13, 175}, {14, 181}});
  const auto right = tokens({{12, 169}, {13, 176}, {14, 181}, {15, 188}});
  EXPECT_EQ(idsAndFrames(mergeChunkTokens(left, right, 2.0)),
            (std::vector<std::pair<int, int>>{
                {10, 0}, {11, 162}, {12, 169}, {13, 175}, {14, 181}, {15, 188}}));
}

TEST(ChunkTokenMergeTest, OtherRoadsThroughTheOverlap) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> left, right, expected;
  };
  const std::vector<Row> rows = {
      {"either side empty", {}, {{1, 0}}, {{1, 0}}},
      {"no overlap: joined", {{1, 0}, {2, 10}}, {{3, 11}}, {{1, 0}, {2, 10}, {3, 11}}},
      // Six left tokens in the overlap need a run of three; the run of two is not enough, and
      // the common subsequence (20, 22, 24) decides; gaps of equal length keep the left tokens.
      {"common subsequence",
       {{20, 150}, {21, 152}, {22, 154}, {23, 156}, {24, 158}, {25, 160}},
       {{20, 150}, {30, 151}, {22, 154}, {31, 155}, {24, 158}, {26, 162}},
       {{20, 150}, {21, 152}, {22, 154}, {23, 156}, {24, 158}, {26, 162}}},
      // Nothing matches: split halfway between the left end (frame 160 + 0.08 s) and the right
      // start (150 frames).
      {"midpoint",
       {{1, 140}, {2, 150}, {3, 155}, {4, 160}},
       {{5, 150}, {6, 154}, {7, 158}, {8, 170}},
       {{1, 140}, {2, 150}, {3, 155}, {7, 158}, {8, 170}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(idsAndFrames(mergeChunkTokens(tokens(row.left), tokens(row.right), 2.0)),
              row.expected)
        << row.name;
  }
}

TEST(ChunkTokenMergeTest, MatchesNeedCloseTimes) {
  // The same ids more than a second apart are different words.
  const auto left = tokens({{1, 100}, {2, 110}, {3, 120}});
  const auto right = tokens({{1, 115}, {2, 125}, {3, 135}});
  const auto merged = idsAndFrames(mergeChunkTokens(left, right, 2.0));
  EXPECT_EQ(merged.size(), 4u) << "split at the midpoint, not matched";
}

}  // namespace
}  // namespace hushscribe::tidewell
