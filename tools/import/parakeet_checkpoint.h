#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/import/nemo_archive.h"
#include "tools/model_builders/parakeet_models.h"
#include "tools/model_builders/weight_source.h"

namespace hushscribe::import {

// A Parakeet TDT checkpoint as the model builders need it. On construction the dimensions are
// read off the tensors (and the few hyper-parameters tensors cannot show off the configuration),
// and every tensor is checked: none missing, none unexpected, each of its expected shape and of
// a floating-point type. Then it hands the builders their weights by the builders' names,
// translated from the release's layout (batch norm folded into the depthwise convolution,
// relative position embeddings projected, the two LSTM biases summed).
class ParakeetCheckpoint : public model_builders::WeightSource {
 public:
  explicit ParakeetCheckpoint(const NemoArchive& archive);

  const model_builders::ParakeetShape& shape() const { return shape_; }
  // The SentencePiece pieces, by id.
  std::vector<std::string> vocabulary() const;
  std::size_t tensorCount() const { return archive_.weights().tensors().size(); }

  std::vector<float> weights(const std::string& name, const runtime::Shape& shape,
                             model_builders::Draw draw) override;
  std::vector<float> fixed(const std::string& name, const runtime::Shape& shape,
                           std::vector<float> computed) override;

 private:
  using Translation = std::function<std::vector<float>()>;

  void readShape();
  void readConfiguration();
  void checkTensors() const;
  void defineTranslations();
  std::vector<float> tensor(const std::string& name) const;
  void copy(const std::string& builderName, const std::string& checkpointName);
  void copyLinear(const std::string& builderName, const std::string& checkpointName, bool bias);
  void copyNorm(const std::string& builderName, const std::string& checkpointName);
  std::vector<float> projectedPositions(const std::string& layer) const;
  std::vector<float> foldedDepthwise(const std::string& layer, bool weights) const;

  const NemoArchive& archive_;
  model_builders::ParakeetShape shape_;
  std::map<std::string, runtime::Shape> expected_;
  std::map<std::string, Translation> translations_;
};

}  // namespace hushscribe::import
