/*
 * Tests TdtDecoderV3::decodeWithTimings against scripted models: the tokens it emits with their
 * frames and durations, how TdtDecoderState carries over between windows, its limits on repeats,
 * symbols per step and tokens per window, last-chunk flushing, and the errors for bad joint
 * answers, encoder lengths and output shapes. The fixture's decode builds an encoder output whose
 * frame t carries codes[t], so the scripted joint chooses its answer frame by frame. The state and
 * the last decoder are fixture members, so tests read them after a decode. EncoderFrameView and
 * prepareDecoderStep get their own validation tests.
 */
#include "engines/parakeet/tdt_decoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/encoder_frame_view.h"
#include "engines/runtime/graph_builder.h"
#include "engines/runtime/runtime_error.h"
#include "tests/engines/parakeet/scripted_decoding.h"

namespace hushscribe::parakeet {
namespace {

using runtime::DataType;
using runtime::MultiArray;
using tools::JointDecisionEntry;

// An encoder output whose frame t carries codes[t] in hidden element 0, laid out [1, H, T] or,
// with timeMajor, [1, T, H].
MultiArray encoderFrames(const std::vector<int>& codes, bool timeMajor = false, int hidden = 1024) {
  const auto frames = static_cast<std::int64_t>(codes.size());
  MultiArray array(
      timeMajor ? runtime::Shape{1, frames, hidden} : runtime::Shape{1, hidden, frames},
      DataType::float32);
  for (std::int64_t t = 0; t < frames; ++t) {
    // Element 0 of frame t lies at flat index t in [1, H, T] and at t * hidden in [1, T, H]; for
    // example, t = 2 with hidden 1024 gives index 2 or 2048.
    array.setValue(timeMajor ? t * hidden : t, codes[static_cast<std::size_t>(t)]);
  }
  return array;
}

// Options for one decode; the defaults describe a non-last window that starts at global frame 0.
struct Window {
  std::vector<int> codes;
  int contextAdjustment = 0;
  bool isLastChunk = false;
  int globalFrameOffset = 0;
  bool timeMajor = false;
  int encoderLength = -1;  // -1: the number of frames
};

std::vector<int> idsOf(const std::vector<EmittedToken>& tokens) {
  std::vector<int> ids;
  for (const auto& token : tokens) ids.push_back(token.id);
  return ids;
}

class TdtDecoderTest : public ::testing::Test {
 protected:
  // A new decoder for each call, so its model run counts cover this decode only; the fixture's
  // state is used and changed in place.
  std::vector<EmittedToken> decode(const ScriptedDecoding& models, const Window& run,
                                   const ASRConfig& config = {}) {
    const auto frames = static_cast<int>(run.codes.size());
    decoder = TdtDecoderV3(config);
    return decoder.decodeWithTimings(encoderFrames(run.codes, run.timeMajor),
                                     run.encoderLength < 0 ? frames : run.encoderLength, frames,
                                     *models.decoder, *models.joint, state, run.contextAdjustment,
                                     run.isLastChunk, run.globalFrameOffset, stop.get_token());
  }

  // Shared by consecutive decodes in a test unless the test replaces it, which is how carry-over
  // between windows is checked.
  TdtDecoderState state{2};
  std::stop_source stop;
  TdtDecoderV3 decoder{ASRConfig{}};  // the last decode's, with its model run counts
};

// Frame code 1: token 100 lasting 2 frames; code 2: blank; code 3: 101 after 100, then 102
// after 101, both claiming no duration.
ScriptedDecoding workedExample() {
  return ScriptedDecoding(4, [](int frame, int token) -> JointDecisionEntry {
    if (frame == 1) return {100, 0.9, 2};
    if (frame == 3 && token == 1) return {101, 0.8, 0};
    if (frame == 3 && token == 2) return {102, 0.7, 0};
    return ScriptedDecoding::blank();
  });
}

TEST_F(TdtDecoderTest, WorkedRunInBothEncoderLayouts) {
  const auto models = workedExample();
  for (const bool timeMajor : {false, true}) {
    state = TdtDecoderState(2);
    // Frame 0 emits 100 at once, and its duration of 2 skips frame 1. Frame 2 is blank. Frame 3
    // emits 101, then 102, without moving, because each answer depends on the last token's code.
    // After that, token code 3 at frame 3 gives a blank.
    const auto tokens =
        decode(models, {.codes = {1, 0, 2, 3, 0, 0, 0, 0, 0, 0}, .timeMajor = timeMajor});
    EXPECT_EQ(tokens,
              (std::vector<EmittedToken>{{100, 0, 0.9f, 2}, {101, 3, 0.8f, 0}, {102, 3, 0.7f, 1}}))
        << timeMajor;
    // The state carries on: last token, position, and the recurrent arrays the decoder wrote in
    // place (one run for the fresh start and one per emission).
    EXPECT_EQ(state.lastToken, 102);
    EXPECT_EQ(state.timeJump, 0);
    EXPECT_TRUE(state.predictorOutput.has_value());
    EXPECT_EQ(state.hiddenState.value(0), 4.0);
    EXPECT_EQ(decoder.modelInference().decoderRuns(), 4);
  }
}

TEST_F(TdtDecoderTest, TimestampsAreGlobalAndTheStartFrameFollowsTheState) {
  // Every frame emits 100 for one frame, so the first timestamp is the start frame.
  const ScriptedDecoding models(2, [](int frame, int) -> JointDecisionEntry {
    return frame == 1 ? JointDecisionEntry{100, 0.9, 1} : ScriptedDecoding::blank();
  });
  const std::vector<int> codes(40, 1);
  struct Row {
    std::optional<int> timeJump;
    int contextAdjustment;
    int offset;
    int firstTimestamp;
  };
  // From these rows: without a timeJump the start is the contextAdjustment plus the offset (1 +
  // 161 = 162); with one it is timeJump plus contextAdjustment (3 + 1 = 4); a negative sum (-5 +
  // 1) starts at 0.
  for (const auto& row : std::vector<Row>{{std::nullopt, 0, 0, 0},
                                          {std::nullopt, 1, 161, 162},
                                          {0, 0, 0, 25},
                                          {3, 1, 0, 4},
                                          {-5, 1, 0, 0}}) {
    state = TdtDecoderState(2);
    state.timeJump = row.timeJump;
    const auto tokens = decode(models, {.codes = codes,
                                        .contextAdjustment = row.contextAdjustment,
                                        .globalFrameOffset = row.offset});
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.front().frame, row.firstTimestamp) << row.timeJump.value_or(-99);
  }
}

TEST_F(TdtDecoderTest, LimitsOnRepeatsSymbolsAndTokens) {
  // Code 1 keeps answering 100 with no duration.
  const ScriptedDecoding stuck(2, [](int frame, int) -> JointDecisionEntry {
    return frame == 1 ? JointDecisionEntry{100, 0.9, 0} : ScriptedDecoding::blank();
  });
  auto tokens = decode(stuck, {.codes = {1, 0, 0, 0, 0}});
  // The second zero-duration emission on the same frame is recorded with duration 1 and decoding
  // moves on, like 102 in the worked run.
  EXPECT_EQ(tokens, (std::vector<EmittedToken>{{100, 0, 0.9f, 0}, {100, 0, 0.9f, 1}}))
      << "the repeated-frame guard moves on";

  state = TdtDecoderState(2);
  ASRConfig oneSymbol;
  oneSymbol.tdtConfig.maxSymbolsPerStep = 1;
  // With one symbol per step, frame 0 emits once and then moves on; frames 1 to 4 carry code 0,
  // which is blank.
  tokens = decode(stuck, {.codes = {1, 0, 0, 0, 0}}, oneSymbol);
  EXPECT_EQ(idsOf(tokens), (std::vector<int>{100}));

  // 160 frames that each emit: the 151st token is dropped and the window stops there.
  const ScriptedDecoding busy(2, [](int frame, int) -> JointDecisionEntry {
    return frame == 1 ? JointDecisionEntry{100, 0.9, 1} : ScriptedDecoding::blank();
  });
  state = TdtDecoderState(2);
  // Each frame emits one token of duration 1, so the 150 kept tokens sit at frames 0 to 149.
  tokens = decode(busy, {.codes = std::vector<int>(160, 1)});
  EXPECT_EQ(tokens.size(), 150u);
  EXPECT_EQ(tokens.back().frame, 149);
  // The jump is the stop position minus the frame count: 151 - 160 = -9.
  EXPECT_EQ(state.timeJump, 151 - 160) << "stopped early: a negative jump";

  // A last chunk still flushes: up to maxSymbolsPerStep more emissions from where it stopped.
  state = TdtDecoderState(2);
  tokens = decode(busy, {.codes = std::vector<int>(160, 1), .isLastChunk = true});
  // Cut off at 150 tokens, a last chunk still emits the remaining 10, one per frame, and then
  // clears the carried jump and projection.
  EXPECT_EQ(tokens.size(), 160u);
  EXPECT_EQ(tokens.back().frame, 159);
  EXPECT_FALSE(state.timeJump.has_value());
  EXPECT_FALSE(state.predictorOutput.has_value());
}

TEST_F(TdtDecoderTest, AllBlankShortAndSpecialTokenWindows) {
  const ScriptedDecoding models(2, [](int frame, int) -> JointDecisionEntry {
    return frame == 1 ? JointDecisionEntry{7883, 0.6, 1} : ScriptedDecoding::blank();
  });
  // Twelve blank frames take a joint run each and, in a last chunk, the flush stops after
  // consecutiveBlankLimit (5) more blanks rather than maxSymbolsPerStep (10). The one decoder
  // run is the fresh start's.
  for (const auto& [isLastChunk, jointRuns] : {std::pair{false, 12}, std::pair{true, 17}}) {
    state = TdtDecoderState(2);
    EXPECT_TRUE(
        decode(models, {.codes = std::vector<int>(12, 0), .isLastChunk = isLastChunk}).empty());
    EXPECT_EQ(decoder.modelInference().jointRuns(), jointRuns) << isLastChunk;
    EXPECT_EQ(decoder.modelInference().decoderRuns(), 1) << isLastChunk;
  }

  // Below two encoder frames nothing runs and the state is left alone.
  state = TdtDecoderState(2);
  state.lastToken = 55;
  // An encoder length of 1 is below the two-frame minimum, even though three frames exist.
  EXPECT_TRUE(decode(models, {.codes = {1, 1, 1}, .encoderLength = 1}).empty());
  EXPECT_EQ(state.lastToken, 55);
  // Still zero: no decoder run touched the recurrent array.
  EXPECT_EQ(state.hiddenState.value(0), 0.0);
  EXPECT_EQ(decoder.modelInference().jointRuns(), 0);

  // After one of the three special ids the next window recomputes the projection.
  state = TdtDecoderState(2);
  EXPECT_EQ(idsOf(decode(models, {.codes = {0, 1, 0, 0}})), (std::vector<int>{7883}));
  EXPECT_FALSE(state.predictorOutput.has_value());

  // reset forgets everything and zeroes the recurrent arrays in place.
  const auto hidden = state.hiddenState;
  state.timeJump = 3;
  state.reset();
  EXPECT_FALSE(state.lastToken || state.timeJump || state.predictorOutput);
  EXPECT_TRUE(state.hiddenState.sharesStorageWith(hidden));
  EXPECT_EQ(hidden.value(0), 0.0);
}

TEST_F(TdtDecoderTest, BadJointAnswersAndCancellation) {
  struct Row {
    JointDecisionEntry answer;  // at frame code 1
    std::string message;
  };
  // Rows: duration bin 5 is outside the joint's bins; id 8193 is one past blank; -4 is negative.
  for (const auto& row : std::vector<Row>{
           {{100, 0.9, 5}, "Duration bin index out of range: 5"},
           {{kBlank + 1, 0.9, 1}, "Joint token id 8193 outside the model's ids 0 to 8192"},
           {{-4, 0.9, 1}, "Joint token id -4 outside the model's ids 0 to 8192"},
       }) {
    const ScriptedDecoding models(
        2, [&](int frame, int) { return frame == 1 ? row.answer : ScriptedDecoding::blank(); });
    state = TdtDecoderState(2);
    try {
      // Frame 0 is blank, so the bad answer is first read at frame 1.
      decode(models, {.codes = {0, 1, 0}});
      ADD_FAILURE() << "accepted " << row.message;
    } catch (const ASRError& e) {
      EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + row.message);
    }
  }

  const ScriptedDecoding models(2, [](int, int) { return ScriptedDecoding::blank(); });
  state = TdtDecoderState(2);
  // Stopping before the decode starts gives CancellationError, not an ASRError.
  stop.request_stop();
  EXPECT_THROW(decode(models, {.codes = {0, 0, 0}}), CancellationError);
}

// The encoder's length answer decides how many frames are read: one past the frames it produced,
// or below zero, is refused before any frame is read.
TEST_F(TdtDecoderTest, EncoderLengthsOutsideTheProducedFramesAreRefused) {
  const auto models = workedExample();
  struct Row {
    int encoderLength;
    std::string message;
  };
  // Rows: one past the 3 frames, the int maximum, -1, and the int minimum; the extremes must be
  // quoted without overflow.
  for (const auto& row : std::vector<Row>{
           {4, "Encoder length 4 exceeds the 3 frames of the encoder output"},
           {std::numeric_limits<int>::max(),
            "Encoder length 2147483647 exceeds the 3 frames of the encoder output"},
           {-1, "Negative encoder length: -1"},
           {std::numeric_limits<int>::min(), "Negative encoder length: -2147483648"},
       }) {
    state = TdtDecoderState(2);
    try {
      TdtDecoderV3({}).decodeWithTimings(encoderFrames({1, 2, 3}), row.encoderLength, 3,
                                         *models.decoder, *models.joint, state, 0, true, 0);
      ADD_FAILURE() << "accepted " << row.message;
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + row.message);
    }
  }
}

TEST_F(TdtDecoderTest, JointsWithMissingOrOversizedAnswersAreRefused) {
  const auto scripted = workedExample();
  struct Row {
    const char* leftOut;    // an output the joint does not have
    const char* twoValues;  // an output with two elements
    std::string message;
  };
  for (const auto& row :
       std::vector<Row>{{"token_id", "", "Joint decision output missing token_id"},
                        {"duration", "", "Joint decision output missing duration"},
                        {"", "token_prob", "Joint decision returned unexpected tensor shapes"}}) {
    // Builds a joint whose outputs all come from the first element of encoder_step, with one
    // output left out or widened to two values per row.
    runtime::GraphBuilder g;
    const auto step =
        g.slice(g.input("encoder_step", DataType::float32, {1, 1024, 1}), {0, 0, 0}, {1, 1, 1});
    g.input("decoder_step", DataType::float32, {1, 640, 1});
    for (const std::string name : {"token_id", "token_prob", "duration"}) {
      if (name == row.leftOut) continue;
      // Concatenating along axis 2 gives shape [1, 1, 2], that is, two values.
      const auto value = name == row.twoValues ? g.concat({step, step}, 2) : step;
      g.output(name, name == "token_prob" ? value : g.cast(value, DataType::int32));
    }
    g.save(scripted.folder.path() / "Odd.mlmodelc");
    const auto joint = runtime::Model::load(scripted.folder.path() / "Odd.mlmodelc");
    state = TdtDecoderState(2);
    try {
      TdtDecoderV3({}).decodeWithTimings(encoderFrames({0, 0, 0}), 3, 3, *scripted.decoder, *joint,
                                         state, 0, false, 0);
      ADD_FAILURE() << "accepted " << row.message;
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + row.message);
    }
  }
  // A negative argument is refused when the state's arrays are made.
  EXPECT_THROW(TdtDecoderState(-1), runtime::RuntimeError) << "state arrays that cannot be made";
}

TEST(EncoderFrameViewTest, RefusesOutputsItCannotRead) {
  struct Row {
    runtime::Shape shape;
    DataType type;
    std::int64_t validLength;
    std::string message;
  };
  // Rows: rank 2, batch 2, hidden size 512, no valid frames, a valid length past the 4 frames, and
  // int32 data.
  const std::vector<Row> rows = {
      {{1, 1024}, DataType::float32, 4, "Invalid encoder output shape: [1, 1024]"},
      {{2, 1024, 4}, DataType::float32, 4, "Unsupported batch dimension: [2, 1024, 4]"},
      {{1, 512, 4},
       DataType::float32,
       4,
       "Encoder hidden size mismatch: [1, 512, 4], expected 1024"},
      {{1, 1024, 4}, DataType::float32, 0, "Encoder output has no frames"},
      {{1, 1024, 4},
       DataType::float32,
       5,
       "Encoder length 5 exceeds the 4 frames of the encoder output"},
      {{1, 1024, 4}, DataType::int32, 4, "Unsupported encoder output type: int32"},
  };
  for (const auto& row : rows) {
    try {
      EncoderFrameView view(MultiArray(row.shape, row.type), row.validLength, 1024);
      ADD_FAILURE() << "accepted " << row.message;
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + row.message);
    }
  }

  // Three frames, but only two valid: frame 1 carries code 8, and frame 2 is out of reach.
  const EncoderFrameView view(encoderFrames({7, 8, 9}), 2, 1024);
  EXPECT_EQ(view.count(), 2);
  MultiArray step({1, 1024, 1}, DataType::float32);
  view.copyFrame(1, step);
  EXPECT_EQ(step.value(0), 8.0);
  EXPECT_THROW(view.copyFrame(2, step), ASRError) << "frames past the valid length are refused";
}

TEST(PrepareDecoderStepTest, CopiesEitherLayoutAndRefusesOthers) {
  MultiArray step({1, 640, 1}, DataType::float32);
  // Either layout works; index 639 is the last hidden value in both, because the other non-batch
  // axis has size 1.
  for (const runtime::Shape& shape : {runtime::Shape{1, 640, 1}, runtime::Shape{1, 1, 640}}) {
    MultiArray projection(shape, DataType::float32);
    projection.setValue(639, 3.5);
    prepareDecoderStep(projection, step);
    EXPECT_EQ(step.value(639), 3.5);
  }
  struct Row {
    MultiArray projection;
    MultiArray destination;
    std::string message;
  };
  // Rows: rank 1, batch 2, int32 data, hidden size 320, time axis 2, and a destination in the
  // wrong layout.
  const std::vector<Row> rows = {
      {MultiArray({640}, DataType::float32), step, "Invalid decoder projection rank: 1"},
      {MultiArray({2, 640, 1}, DataType::float32), step, "Unsupported decoder batch dimension: 2"},
      {MultiArray({1, 640, 1}, DataType::int32), step,
       "Unsupported decoder projection type: int32"},
      {MultiArray({1, 320, 2}, DataType::float32), step,
       "Decoder projection hidden size mismatch: [1, 320, 2]"},
      {MultiArray({1, 640, 2}, DataType::float32), step,
       "Decoder projection time axis must be 1: [1, 640, 2]"},
      {MultiArray({1, 640, 1}, DataType::float32), MultiArray({1, 1, 640}, DataType::float32),
       "Prepared decoder step shape mismatch: [1, 1, 640]"},
  };
  for (const auto& row : rows) {
    try {
      prepareDecoderStep(row.projection, row.destination);
      ADD_FAILURE() << "accepted " << row.message;
    } catch (const ASRError& e) {
      EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + row.message);
    }
  }
}

}  // namespace
}  // namespace hushscribe::parakeet
