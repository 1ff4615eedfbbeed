#pragma once

#include "tools/import/safetensors_checkpoint.h"
#include "tools/model_builders/layer_factory.h"

namespace hushscribe::checkpoint_import {

// A model builder's weights read by name from a safetensors checkpoint, widened to float32.
class SafetensorsWeights : public model_builders::WeightSource {
 public:
  explicit SafetensorsWeights(SafetensorsCheckpoint& checkpoint) : checkpoint_(checkpoint) {}

  std::vector<float> values(const std::string& name, const runtime::Shape& shape) override {
    return checkpoint_.take(name, shape).toFloats();
  }

 private:
  SafetensorsCheckpoint& checkpoint_;
};

}  // namespace hushscribe::checkpoint_import
