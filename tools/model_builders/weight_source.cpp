#include "tools/model_builders/weight_source.h"

namespace hushscribe::model_builders {

// splitmix64: fast enough for the billions of values of the largest models, and the same stream
// for the same seed on every machine.
float RandomWeights::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<float>(static_cast<double>(z >> 40) / static_cast<double>(1ULL << 24)) * 2.0f -
         1.0f;
}

std::vector<float> RandomWeights::weights(const std::string&, const runtime::Shape& shape,
                                          Draw draw) {
  std::vector<float> values(static_cast<std::size_t>(runtime::elementCount(shape)));
  for (auto& v : values) v = draw.centre + next() * static_cast<float>(draw.spread);
  return values;
}

WeightSupply WeightSupply::random(std::uint64_t seed) {
  WeightSupply supply;
  supply.seed_ = seed;
  return supply;
}

WeightSupply WeightSupply::from(WeightSource& source) {
  WeightSupply supply;
  supply.source_ = &source;
  return supply;
}

std::shared_ptr<WeightSource> WeightSupply::forGraph(std::uint64_t model) const {
  if (source_) return {std::shared_ptr<WeightSource>(), source_};  // not owned
  return std::make_shared<RandomWeights>(seed_ + model);
}

}  // namespace hushscribe::model_builders
