#include <gtest/gtest.h>

#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/chunk_token_merge.h"

namespace hushscribe::parakeet {
namespace {

std::vector<EmittedToken> tokens(const std::vector<std::pair<int, int>>& idsAndFrames) {
  std::vector<EmittedToken> list;
  for (const auto& [id, frame] : idsAndFrames) list.push_back({id, frame, 0.9f, 1});
  return list;
}

std::vector<std::pair<int, int>> idsAndFrames(const std::vector<EmittedToken>& list) {
  std::vector<std::pair<int, int>> pairs;
  for (const auto& token : list) pairs.emplace_back(token.id, token.frame);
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
  // Confidences and durations tell the two chunks' copies of a token apart.
  const std::vector<EmittedToken> left = {{10, 0, 0.5f, 1},
                                          {11, 162, 0.5f, 1},
                                          {12, 169, 0.5f, 1},
                                          {13, 175, 0.5f, 1},
                                          {14, 181, 0.5f, 1}};
  const std::vector<EmittedToken> right = {
      {12, 169, 0.9f, 2}, {13, 176, 0.9f, 2}, {14, 181, 0.9f, 2}, {15, 188, 0.9f, 2}};
  EXPECT_EQ(mergeChunkTokens(left, right, 2.0), (std::vector<EmittedToken>{{10, 0, 0.5f, 1},
                                                                           {11, 162, 0.5f, 1},
                                                                           {12, 169, 0.5f, 1},
                                                                           {13, 175, 0.5f, 1},
                                                                           {14, 181, 0.5f, 1},
                                                                           {15, 188, 0.9f, 2}}));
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
  const auto left = tokens({{1, 100}, {2, 110}, {3, 120}});
  // The same ids more than a second (half the overlap) apart are different words: nothing
  // matches, and the chunks are split halfway between the left end (frame 120 + 0.08 s) and the
  // right start (frame 115), at 9.44 s.
  EXPECT_EQ(idsAndFrames(mergeChunkTokens(left, tokens({{1, 115}, {2, 125}, {3, 135}}), 2.0)),
            (std::vector<std::pair<int, int>>{{1, 100}, {2, 110}, {2, 125}, {3, 135}}));
  // A frame apart they are the same words, heard by both chunks.
  EXPECT_EQ(idsAndFrames(mergeChunkTokens(left, tokens({{1, 101}, {2, 111}, {3, 121}}), 2.0)),
            (std::vector<std::pair<int, int>>{{1, 100}, {2, 110}, {3, 120}}));
}

}  // namespace
}  // namespace hushscribe::parakeet
