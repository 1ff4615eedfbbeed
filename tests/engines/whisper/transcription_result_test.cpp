/*
 * Checks TranscriptionResult from four sides: its JSON form, with field names as keys and absent
 * optionals omitted, must read back equal; concurrent writes and reads must never expose a partly
 * written value; chunk results must be shifted onto the whole recording's timeline, with failed
 * chunks dropped; and Sotterra's batch call must reject lists of unequal length with a single
 * failure.
 */
#include "engines/whisper/transcription_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "engines/whisper/sotterra.h"
#include "engines/whisper/transcription_result_offsets.h"
#include "engines/whisper/whisper_error.h"

namespace hushscribe::whisper {
namespace {

// A segment with three tokens, a log probability map for each token, and one word spanning exactly
// the segment's start and end, so that shifting can be checked on both the segment and the word.
TranscriptionSegment segment(int seek, float start, float end) {
  TranscriptionSegment made;
  made.seek = seek;
  made.start = start;
  made.end = end;
  made.tokens = {50258, 7, 50257};
  made.tokenLogProbs = {{{50258, 0.0f}}, {{7, -0.25f}}, {{50257, -0.5f}}};
  made.words = std::vector<WordTiming>{{" seven", {7}, start, end, 0.75f}};
  return made;
}

TEST(TranscriptionResult, RoundTripsThroughJsonWithTheFieldNamesAsKeys) {
  // Fields in order: text, segments, language, default timings, and a seekTime of 1.5.
  TranscriptionResultStruct values{"seven", {segment(16000, 1.0f, 2.5f)}, "de", {}, 1.5f};
  values.timings.totalDecodingWindows = 3;
  const nlohmann::json json = TranscriptionResult(values);

  EXPECT_EQ(json.at("seekTime"), 1.5f);
  EXPECT_EQ(json.at("segments")[0].at("avgLogprob"), 0.0f);
  // A token's log probability map is written as an object keyed by the token id as a string.
  EXPECT_EQ(json.at("segments")[0].at("tokenLogProbs")[1], nlohmann::json({{"7", -0.25f}}));
  // Every timing field is written, 34 keys in all, not just the ones set here.
  EXPECT_EQ(json.at("timings").size(), 34u);
  EXPECT_EQ(json.at("timings").at("totalDecodingWindows"), 3.0);
  EXPECT_EQ(json.get<TranscriptionResultStruct>(), values);

  // Absent optional fields have no key, and read back absent.
  values.seekTime.reset();
  values.segments[0].words.reset();
  const nlohmann::json bare = values;
  EXPECT_FALSE(bare.contains("seekTime"));
  EXPECT_FALSE(bare.at("segments")[0].contains("words"));
  EXPECT_EQ(bare.get<TranscriptionResultStruct>(), values);
}

// The writer thread makes 2000 updates while the main thread reads. A torn text would contain a
// character other than 'a', and a torn segment would have a token count other than three.
TEST(TranscriptionResult, PropertiesMayBeWrittenAndReadFromSeveralThreads) {
  TranscriptionResult result;
  std::jthread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      result.setText(std::string(static_cast<std::size_t>(i % 50), 'a'));
      result.updateSegments([](auto& segments) { segments.push_back(segment(0, 0, 1)); });
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // A read never sees a half-written value.
    EXPECT_EQ(result.text().find_first_not_of('a'), std::string::npos);
    for (const auto& read : result.segments()) EXPECT_EQ(read.tokens.size(), 3u);
  }
  writer.join();
  // After the join, every one of the writer's appends must be present, none lost to a race.
  EXPECT_EQ(result.segments().size(), 2000u);
}

// Chunks start at 0, 160000 and 320000 samples. The middle answer is a failure and is dropped, so
// results[1] belongs to the third chunk: 320000 / 16000 = 20 s, which moves seek 0 to 320000 and
// the segment and word from 0.5–1.0 to 20.5–21.0.
TEST(TranscriptionResultOffsets, MovesChunkResultsToTheRecordingAndDropsFailedChunks) {
  using Results = std::vector<std::shared_ptr<TranscriptionResult>>;
  const auto chunkResult = [] {
    return std::make_shared<TranscriptionResult>(
        TranscriptionResultStruct{"seven", {segment(0, 0.5f, 1.0f)}, "en", {}, std::nullopt});
  };
  const std::vector<AudioChunk> chunks = {{0, {}}, {160000, {}}, {320000, {}}};
  const std::vector<Outcome<Results>> answers = {
      Results{chunkResult()},
      Outcome<Results>::failure(std::make_exception_ptr(std::runtime_error("broken chunk"))),
      Results{chunkResult()},
  };
  const auto results = updateSeekOffsetsForResults(answers, chunks);

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->seekTime(), 0.0f);
  EXPECT_EQ(results[0]->segments()[0].seek, 0);
  EXPECT_EQ(results[1]->seekTime(), 20.0f);
  const auto moved = results[1]->segments()[0];
  EXPECT_EQ(moved.seek, 320000);
  EXPECT_FLOAT_EQ(moved.start, 20.5f);
  EXPECT_FLOAT_EQ(moved.end, 21.0f);
  EXPECT_FLOAT_EQ(moved.words->front().start, 20.5f);
  EXPECT_FLOAT_EQ(moved.words->front().end, 21.0f);
}

TEST(SotterraBatch, ListsOfUnequalLengthGiveOneFailureAndTranscribeNothing) {
  // No folder and no download: the engine has no models, so any transcription would fail
  // differently.
  Sotterra engine(SotterraConfig{.download = false});
  // Two audio arrays of one second each; the cases pair them with too few options, or with too few
  // seek offsets.
  const std::vector<std::vector<float>> arrays(2, std::vector<float>(16000, 0.1f));
  struct Case {
    std::vector<std::optional<DecodingOptions>> options;
    std::optional<std::vector<int>> seekOffsets;
    std::string message;
  };
  for (const auto& [options, seekOffsets, message] : {
           Case{{DecodingOptions{}},
                std::nullopt,
                "The number of audio arrays and decoding options must be balanced."},
           Case{{DecodingOptions{}, std::nullopt},
                std::vector<int>{0},
                "The number of audio arrays and seek offset indexes must be balanced."},
       }) {
    const auto answers = engine.transcribeBatch(arrays, options, {}, seekOffsets);
    // A length mismatch yields exactly one failed answer, not one answer per array.
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers[0].ok());
    try {
      std::rethrow_exception(answers[0].error());
    } catch (const WhisperError& error) {
      EXPECT_EQ(error, WhisperError(WhisperError::Case::transcriptionFailed, message));
    }
  }
}

}  // namespace
}  // namespace hushscribe::whisper
