/*
 * Decodes one chunk of encoder output into timed tokens with a greedy token-and-duration loop,
 * carrying decoder state from chunk to chunk in TdtDecoderState. decodeWithTimings checks the
 * length and picks the start frame from the previous chunk's time jump. It then drives a DecodeRun
 * through startFreshIfNeeded, mainLoop, finalFlush on the last chunk only, and finish. finish
 * writes the last token and the next time jump back into the state. Each step hands the joint
 * model the cached decoder projection and one encoder frame: a blank skips ahead without a decoder
 * call, while an emitted token reruns the decoder.
 */
#include "engines/parakeet/tdt_decoder.h"

#include <algorithm>
#include <array>
#include <string>

#include "engines/common/logging.h"
#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/encoder_frame_view.h"

namespace hushscribe::parakeet {
namespace {

using runtime::MultiArray;

constexpr std::int64_t kProjectionSize = TdtDecoderState::hiddenSize;

// Tokens after which the cached projection must not be reused by the next window.
bool clearsPredictorOutput(int token) { return token == 7883 || token == 7952 || token == 7948; }

void checkCancellation(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

// One decode call's loop state and the tokens it emits.
class DecodeRun {
 public:
  // Holds references only, so the caller's state, models, view and stop token must outlive the
  // run, as they do inside decodeWithTimings. lastToken_ starts from the previous chunk's last
  // token.
  DecodeRun(const ASRConfig& config, TdtModelInference& inference, const runtime::Model& decoder,
            const runtime::Model& joint, TdtDecoderState& state, const EncoderFrameView& view,
            const std::stop_token& stop)
      : config_(config),
        inference_(inference),
        decoder_(decoder),
        joint_(joint),
        state_(state),
        view_(view),
        stop_(stop),
        workingSet_(view.hiddenSize()),
        lastToken_(state.lastToken) {}

  // This runs only when the state holds neither a last token nor a cached projection. It zeroes
  // the hidden and cell state and runs the blank once, so the first joint step has a projection.
  void startFreshIfNeeded() {
    if (state_.lastToken || state_.predictorOutput) return;
    zeroFill(state_.hiddenState);
    zeroFill(state_.cellState);
    state_.predictorOutput = inference_.runDecoder(decoder_, blank(), state_, workingSet_);
  }

  // The main loop over frames [t0, length); returns the next position the last step computed.
  int mainLoop(int t0, int length, int offset) {
    const int last = length - 1;
    int t = t0;
    int next = t;
    // emitted counts tokens in this call. lastEmitFrame, symbolCount and symbolsAtFrame track how
    // many tokens were emitted without leaving one frame.
    int emitted = 0, lastEmitFrame = -1, symbolsAtFrame = 0, symbolCount = 0;
    while (t < length) {
      checkCancellation(stop_);
      // The decoder input is the projection for the last emitted token, or for the blank before
      // any token; a cached projection is reused without a decoder call.
      prepareDecoderStep(projection(lastToken_.value_or(blank())),
                         workingSet_.jointInput.decoderStep);
      // Positions past the end are clamped to the last frame.
      auto decision = jointAt(std::min(last, t));
      int duration = frames(decision.durationIndex);
      // A further token at the same frame that claims zero duration is moved on by one frame, so
      // repeated zero-duration tokens cannot hold the loop on one frame.
      if (decision.token != blank() && duration == 0 && t == lastEmitFrame && symbolsAtFrame > 0) {
        duration = 1;
      }
      next = t + advance(decision.token, duration);
      // Blanks are skipped here with the same decoder step and no decoder call. For example, at t
      // = 10 a blank with duration 0 gives next 11, and at 11 a blank with duration 2 gives 13.
      while (next < length && decision.token == blank()) {
        checkCancellation(stop_);
        t = next;
        decision = jointAt(std::min(last, t));
        duration = frames(decision.durationIndex);
        next = t + advance(decision.token, duration);
      }
      // The loop stops on a blank that ran past the end, or on a token whose advance reaches the
      // end; that token is not emitted in this call.
      if (next >= length || decision.token == blank()) break;
      // The count includes the token about to be emitted, so the one after maxTokensPerChunk ends
      // the loop without being emitted.
      if (++emitted > config_.tdtConfig.maxTokensPerChunk) break;
      emit(decision, t + offset, duration);

      bool forceAdvance = false;
      // For the first token at a new frame, a maxSymbolsPerStep below 2 forces a move at once;
      // otherwise counting starts at this frame.
      if (t != lastEmitFrame) {
        if (config_.tdtConfig.maxSymbolsPerStep < 2) {
          forceAdvance = true;
        } else {
          lastEmitFrame = t;
          symbolCount = 1;
          symbolsAtFrame = 1;
        }
      } else if (++symbolCount >= config_.tdtConfig.maxSymbolsPerStep) {
        forceAdvance = true;
      } else {
        symbolsAtFrame = symbolCount;
      }
      if (forceAdvance) {
        // A forced move goes one frame past next, clamped to the last frame, and resets the
        // per-frame counters.
        next = std::min(last, next + 1);
        lastEmitFrame = -1;
        symbolCount = 0;
        symbolsAtFrame = 0;
      }
      t = next;
    }
    // finalFlush starts from the frame where the loop stopped. The returned next may lie at or
    // beyond length and becomes the carried time jump.
    lastPosition_ = t;
    return next;
  }

  // Gives a last chunk's final frames a few more chances to emit what the loop stopped short of.
  void finalFlush(int length, int offset) {
    const int last = length - 1;
    // The view can hold more frames than length, which is capped by actualAudioFrames, so probes
    // are clamped to the view's last frame.
    const int lastViewFrame = static_cast<int>(view_.count()) - 1;
    int t = lastPosition_;
    int token = lastToken_.value_or(blank());
    int blanks = 0;
    // The flush stops after maxSymbolsPerStep probes, or after consecutiveBlankLimit blanks in a
    // row.
    for (int i = 0; i < config_.tdtConfig.maxSymbolsPerStep &&
                    blanks < config_.tdtConfig.consecutiveBlankLimit;
         ++i) {
      checkCancellation(stop_);
      prepareDecoderStep(projection(token), workingSet_.jointInput.decoderStep);
      // Probes rotate among the current position, the last frame and the frame before it. With
      // length 50 and t 48, probes i = 0, 1 and 2 look at frames 48, 49 and 48.
      const std::array<int, 3> candidates = {t, last, std::max(0, length - 2)};
      const auto decision = jointAt(std::min(lastViewFrame, candidates[i % 3]));
      const int duration = frames(decision.durationIndex);
      if (decision.token != blank()) {
        // t can reach length, so the recorded frame is clamped to the last valid one.
        emit(decision, std::min(last, t) + offset, duration);
        blanks = 0;
        token = decision.token;
      } else {
        ++blanks;
      }
      // Even a zero-duration probe moves t on by one, and t never passes length.
      t = std::min(length, t + std::max(1, duration));
    }
    // Dropping the projection makes a later call rerun the decoder for the last token, rather than
    // reuse this flush's projection.
    state_.predictorOutput.reset();
  }

  std::vector<EmittedToken> finish(bool isLastChunk, int next, int length) {
    // emit also updates lastToken_, so this includes any token emitted by finalFlush.
    state_.lastToken = lastToken_;
    if (state_.lastToken && clearsPredictorOutput(*state_.lastToken)) {
      state_.predictorOutput.reset();
    }
    if (isLastChunk) {
      state_.timeJump.reset();
    } else {
      // The overshoot past this chunk's end becomes the jump. For example, next 52 with length 50
      // gives 2, which the next chunk adds to its context adjustment to find its start.
      state_.timeJump = next - length;
    }
    return std::move(tokens_);
  }

 private:
  int blank() const { return config_.tdtConfig.blankId; }

  int frames(int durationIndex) const {
    const auto& bins = config_.tdtConfig.durationBins;
    // With bins {0, 1, 2, 3, 4}, index 3 means 3 frames; an index outside the table is an error,
    // not a clamp.
    if (durationIndex < 0 || durationIndex >= static_cast<int>(bins.size())) {
      throw ASRError::processingFailed("Duration bin index out of range: " +
                                       std::to_string(durationIndex));
    }
    return bins[static_cast<std::size_t>(durationIndex)];
  }

  // A blank that claims no duration still moves on by one frame.
  int advance(int token, int duration) const {
    return token == blank() && duration == 0 ? 1 : duration;
  }

  // The cached projection, or the decoder's answer for `token`, kept for the blank frames ahead.
  MultiArray projection(int token) {
    // The decoder runs only when nothing is cached, so blank steps share one projection until emit
    // refreshes it.
    if (!state_.predictorOutput) {
      state_.predictorOutput = inference_.runDecoder(decoder_, token, state_, workingSet_);
    }
    return *state_.predictorOutput;
  }

  // The token ids run from 0 to the blank; another would be fed back to the decoder and looked
  // up in the vocabulary as if the model had said it.
  JointDecision jointAt(int frame) {
    // The frame is copied into the shared working set before each joint call.
    view_.copyFrame(frame, workingSet_.jointInput.encoderStep);
    auto decision = inference_.runJoint(joint_, workingSet_);
    if (decision.token < 0 || decision.token > blank()) {
      throw ASRError::processingFailed("Joint token id " + std::to_string(decision.token) +
                                       " outside the model's ids 0 to " + std::to_string(blank()));
    }
    return decision;
  }

  void emit(const JointDecision& decision, int frame, int duration) {
    tokens_.push_back({decision.token, frame, decision.probability, duration});
    lastToken_ = decision.token;
    // The decoder is advanced with the new token at once, so the next joint step uses its
    // projection.
    state_.predictorOutput = inference_.runDecoder(decoder_, decision.token, state_, workingSet_);
  }

  const ASRConfig& config_;
  TdtModelInference& inference_;
  const runtime::Model& decoder_;
  const runtime::Model& joint_;
  TdtDecoderState& state_;
  const EncoderFrameView& view_;
  const std::stop_token& stop_;
  TdtWorkingSet workingSet_;
  std::vector<EmittedToken> tokens_;
  std::optional<int> lastToken_;
  int lastPosition_ = 0;
};

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config)
    : logger_(logging::logger("TdtDecoder")), config_(std::move(config)) {}

std::vector<EmittedToken> TdtDecoderV3::decodeWithTimings(
    const MultiArray& encoderOutput, int encoderSequenceLength, int actualAudioFrames,
    const runtime::Model& decoderModel, const runtime::Model& jointModel, TdtDecoderState& state,
    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
    const std::stop_token& stop) {
  if (encoderSequenceLength < 0) {
    throw ASRError::processingFailed("Negative encoder length: " +
                                     std::to_string(encoderSequenceLength));
  }
  // Fewer than two encoder frames yield no tokens and leave the state untouched.
  if (encoderSequenceLength < 2) return {};

  const EncoderFrameView view(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);
  // Encoder frames beyond actualAudioFrames are not decoded.
  const int length = std::min(encoderSequenceLength, actualAudioFrames);
  int t0 = contextFrameAdjustment;
  if (state.timeJump) {
    // With a carried jump, the start is the jump plus the context adjustment, floored at 0, and
    // frame 25 when both are zero. For example, jump 2 with adjustment -5 gives 0, and jump 2 with
    // adjustment 10 gives 12. Without a carried jump, the start is the adjustment itself.
    t0 = *state.timeJump == 0 && contextFrameAdjustment == 0
             ? 25
             : std::max(0, *state.timeJump + contextFrameAdjustment);
  }
  // A start at or past the decodable frames returns nothing and leaves the state untouched.
  if (t0 >= length) return {};

  DecodeRun run(config_, modelInference_, decoderModel, jointModel, state, view, stop);
  run.startFreshIfNeeded();
  const int next = run.mainLoop(t0, length, globalFrameOffset);
  if (isLastChunk) run.finalFlush(length, globalFrameOffset);
  auto tokens = run.finish(isLastChunk, next, length);
  logger_->debug("Decoded {} tokens from frames {}..{}", tokens.size(), t0, length);
  return tokens;
}

void prepareDecoderStep(const MultiArray& projection, const MultiArray& decoderStep) {
  const auto& shape = projection.shape();
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid decoder projection rank: " +
                                     std::to_string(shape.size()));
  }
  if (shape[0] != 1) {
    throw ASRError::processingFailed("Unsupported decoder batch dimension: " +
                                     std::to_string(shape[0]));
  }
  if (projection.dataType() != runtime::DataType::float32) {
    throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                     runtime::dataTypeName(projection.dataType()));
  }
  // The hidden axis is whichever of axes 2 and 1 equals the projection size, with axis 2 checked
  // first; the other of the two must be 1.
  std::size_t hiddenAxis = 0, timeAxis = 0;
  if (shape[2] == kProjectionSize) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else if (shape[1] == kProjectionSize) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else {
    throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                     runtime::describeShape(shape));
  }
  if (shape[timeAxis] != 1) {
    throw ASRError::processingFailed("Decoder projection time axis must be 1: " +
                                     runtime::describeShape(shape));
  }
  // The destination must be the joint's float32 [1, projection, 1] column.
  if (decoderStep.shape() != runtime::Shape{1, kProjectionSize, 1} ||
      decoderStep.dataType() != runtime::DataType::float32) {
    throw ASRError::processingFailed("Prepared decoder step shape mismatch: " +
                                     runtime::describeShape(decoderStep.shape()));
  }
  // Copying by stride along each hidden axis handles either source orientation and any padding in
  // the strides.
  const auto sourceStride = projection.strides()[hiddenAxis];
  const auto destinationStride = decoderStep.strides()[1];
  requireInt32Range(sourceStride, "Decoder projection stride");
  requireInt32Range(destinationStride, "Decoder destination stride");
  stridedFloatCopy(static_cast<const float*>(projection.dataPointer()), sourceStride,
                   static_cast<float*>(decoderStep.dataPointer()), destinationStride,
                   kProjectionSize);
}

}  // namespace hushscribe::parakeet
