#pragma once

#include <cstdint>

#include "engines/runtime/feature_provider.h"
#include "engines/runtime/multi_array.h"

namespace hushscribe::parakeet {

// The joint's two inputs, answered from fields so no map is built per step.
class ReusableJointInputProvider final : public runtime::FeatureProvider {
 public:
  ReusableJointInputProvider(runtime::MultiArray encoderStep, runtime::MultiArray decoderStep)
      : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}

  std::vector<std::string> featureNames() const override {
    return {"encoder_step", "decoder_step"};
  }
  std::optional<runtime::FeatureValue> featureValue(const std::string& name) const override {
    if (name == "encoder_step") return runtime::FeatureValue(encoderStep);
    if (name == "decoder_step") return runtime::FeatureValue(decoderStep);
    return std::nullopt;
  }

  runtime::MultiArray encoderStep;
  runtime::MultiArray decoderStep;
};

// The model inputs and outputs of one decode call, allocated once and written in place by every
// step.
struct TdtWorkingSet {
  explicit TdtWorkingSet(std::int64_t encoderHiddenSize);

  runtime::MultiArray targets;            // int32 [1, 1]
  runtime::MultiArray targetLength;       // int32 [1], always 1
  runtime::MultiArray tokenId;            // int32 [1, 1, 1]
  runtime::MultiArray tokenProb;          // float32 [1, 1, 1]
  runtime::MultiArray duration;           // int32 [1, 1, 1], a duration index
  ReusableJointInputProvider jointInput;  // encoder_step [1, H, 1], decoder_step [1, 640, 1]
};

}  // namespace hushscribe::parakeet
