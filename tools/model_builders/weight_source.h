#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/runtime/multi_array.h"

namespace hushscribe::model_builders {

// How a weight would be made up where there is none to take: uniform in centre ± spread.
struct Draw {
  float centre = 0;
  double spread = 1;
};

// Where the weights of a model under construction come from: drawn at random, or taken from a
// checkpoint by the names the builders give them.
class WeightSource {
 public:
  virtual ~WeightSource() = default;
  // The row-major values of the weight `name` of `shape`.
  virtual std::vector<float> weights(const std::string& name, const runtime::Shape& shape,
                                     Draw draw) = 0;
  // The values of a fixed part the builder computes itself (an analysis window, a filter bank):
  // the source's own where it has them, else `computed`.
  virtual std::vector<float> fixed(const std::string& name, const runtime::Shape& shape,
                                   std::vector<float> computed) = 0;
};

// Random weights from a seed: one stream drawn in the order the weights are asked for, the same
// on every machine; fixed parts as the builder computes them.
class RandomWeights : public WeightSource {
 public:
  explicit RandomWeights(std::uint64_t seed) : state_(seed) {}
  std::vector<float> weights(const std::string& name, const runtime::Shape& shape,
                             Draw draw) override;
  std::vector<float> fixed(const std::string&, const runtime::Shape&,
                           std::vector<float> computed) override {
    return computed;
  }

 private:
  float next();
  std::uint64_t state_;
};

// The weights of each graph a model set is built from. Random weights restart from the model's
// seed for every graph, so that the length variants of one model hold the same values; a
// checkpoint's weights are the same for every graph anyway.
class WeightSupply {
 public:
  static WeightSupply random(std::uint64_t seed);
  static WeightSupply from(WeightSource& source);

  // The source for one graph of the set's model number `model` (0, 1, …).
  std::shared_ptr<WeightSource> forGraph(std::uint64_t model) const;

 private:
  std::uint64_t seed_ = 0;
  WeightSource* source_ = nullptr;
};

}  // namespace hushscribe::model_builders
