#pragma once

#include "tools/import/safetensors_checkpoint.h"
#include "tools/model_builders/layer_factory.h"

namespace hushscribe::checkpoint_import {

// A model builder's weights read by name from a safetensors checkpoint, widened to float32.
class SafetensorsWeights : public model_builders::WeightSource {
 public:
  explicit SafetensorsWeights(SafetensorsCheckpoint& checkpoint) : checkpoint_(checkpoint) {}

  std::vector<float> weights(const std::string& name, const runtime::Shape& shape,
                             model_builders::Draw) override {
    return checkpoint_.take(name, shape).toFloats();
  }
  // Whisper checkpoints store everything the builders compute (the encoder's sinusoids).
  std::vector<float> fixed(const std::string& name, const runtime::Shape& shape,
                           std::vector<float>) override {
    return checkpoint_.take(name, shape).toFloats();
  }

 private:
  SafetensorsCheckpoint& checkpoint_;
};

}  // namespace hushscribe::checkpoint_import
