/*
 * Runs the prediction network and the joint one step at a time, steering their outputs into arrays
 * the caller already owns. runDecoder feeds a token with the state's hidden and cell arrays and
 * backs h_out and c_out with those same arrays, so the state advances in place. runJoint reads the
 * working set's two joint inputs and backs its three scalar answers with the working set's arrays.
 * Both methods share one PredictionOptions whose backings are replaced on each call, and each
 * counts its own runs.
 */
#include "engines/parakeet/tdt_model_inference.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/encoder_frame_view.h"

namespace hushscribe::parakeet {
namespace {

using runtime::DataType;
using runtime::MultiArray;

// Each joint answer is read as element 0, so exactly one element is required; an absent name or
// any other count becomes processingFailed.
MultiArray jointOutput(const runtime::FeatureProvider& outputs, const std::string& name) {
  const auto value = outputs.featureValue(name);
  if (!value) throw ASRError::processingFailed("Joint decision output missing " + name);
  if (value->multiArrayValue().count() != 1) {
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  }
  return value->multiArrayValue();
}

// Backings only for the outputs the model declares with the backing's shape and type; anything
// else is left to the model's own arrays, so that a missing or misshapen answer is reported as
// the joint's fault rather than as a refused backing.
std::map<std::string, MultiArray> fittingBackings(const runtime::Model& model,
                                                  std::map<std::string, MultiArray> backings) {
  // Drops every backing whose name the model does not declare as an output, or whose declared
  // shape or data type differs; e.g. a [1, 640, 1] backing for an output declared [1, 1, 640] is
  // dropped and the model answers with its own array.
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  std::erase_if(backings, [&](const auto& entry) {
    const auto declared = outputs.find(entry.first);
    return declared == outputs.end() || declared->second.shape != entry.second.shape() ||
           declared->second.dataType != entry.second.dataType();
  });
  return backings;
}

float clampedProbability(double value) {
  // NaN and infinities become 0 rather than passing on as a probability; finite values are
  // clamped, e.g. 1.2 to 1.0 and -0.1 to 0.
  if (!std::isfinite(value)) return 0;
  return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

}  // namespace

TdtWorkingSet::TdtWorkingSet(std::int64_t encoderHiddenSize)
    : targets({1, 1}, DataType::int32),
      targetLength({1}, DataType::int32),
      tokenId({1, 1, 1}, DataType::int32),
      tokenProb({1, 1, 1}, DataType::float32),
      duration({1, 1, 1}, DataType::int32),
      jointInput(MultiArray({1, encoderHiddenSize, 1}, DataType::float32),
                 MultiArray({1, TdtDecoderState::hiddenSize, 1}, DataType::float32)) {
  // target_length stays 1 for every decoder run because each run feeds a single token; only
  // targets changes per step.
  targetLength.setValue(0, 1);
}

MultiArray TdtModelInference::runDecoder(const runtime::Model& decoder, int token,
                                         TdtDecoderState& state, TdtWorkingSet& workingSet) {
  ++decoderRuns_;
  workingSet.targets.setValue(0, token);
  const runtime::DictionaryFeatureProvider inputs({{"targets", workingSet.targets},
                                                   {"target_length", workingSet.targetLength},
                                                   {"h_in", state.hiddenState},
                                                   {"c_in", state.cellState}});
  // The backings are rebuilt on each call because the state's arrays may have been swapped for the
  // runtime's own arrays below, and the options object is shared with runJoint.
  predictionOptions_.outputBackings =
      fittingBackings(decoder, {{"h_out", state.hiddenState}, {"c_out", state.cellState}});
  const auto outputs = decoder.predict(inputs, predictionOptions_);
  // The runtime wrote the new states into the backings; an output it answers with other arrays
  // replaces them.
  if (const auto h = outputs->featureValue("h_out")) state.hiddenState = h->multiArrayValue();
  if (const auto c = outputs->featureValue("c_out")) state.cellState = c->multiArrayValue();
  const auto projection = outputs->featureValue("decoder");
  if (!projection) throw ASRError::processingFailed("Invalid decoder output");
  return projection->multiArrayValue();
}

JointDecision TdtModelInference::runJoint(const runtime::Model& joint, TdtWorkingSet& workingSet) {
  ++jointRuns_;
  predictionOptions_.outputBackings = fittingBackings(joint, {{"token_id", workingSet.tokenId},
                                                              {"token_prob", workingSet.tokenProb},
                                                              {"duration", workingSet.duration}});
  // The joint reads encoder_step and decoder_step straight from the working set's fields, so
  // whatever the caller last wrote there is what this step decides on.
  const auto outputs = joint.predict(workingSet.jointInput, predictionOptions_);
  const auto token = jointOutput(*outputs, "token_id");
  const auto probability = jointOutput(*outputs, "token_prob");
  const auto duration = jointOutput(*outputs, "duration");
  return {checkedInt32(token.value(0), "Joint token id"), clampedProbability(probability.value(0)),
          checkedInt32(duration.value(0), "Joint duration index")};
}

}  // namespace hushscribe::parakeet
