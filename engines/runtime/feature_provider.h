#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/runtime/multi_array.h"

namespace hushscribe::runtime {

// One named input or output of a prediction. Every feature of our models is a multi-array.
class FeatureValue {
 public:
  explicit FeatureValue(MultiArray array) : array_(std::move(array)) {}

  const MultiArray& multiArrayValue() const { return array_; }

 private:
  MultiArray array_;
};

// Anything that answers the names it holds and the value of a name. Callers may implement it
// over their own fields to avoid building a map for every prediction.
class FeatureProvider {
 public:
  virtual ~FeatureProvider() = default;
  virtual std::vector<std::string> featureNames() const = 0;
  // No value for a name the provider does not hold.
  virtual std::optional<FeatureValue> featureValue(const std::string& name) const = 0;
};

// A provider over a name-to-array map; predictions return their outputs in one.
class DictionaryFeatureProvider : public FeatureProvider {
 public:
  explicit DictionaryFeatureProvider(std::map<std::string, MultiArray> arrays)
      : arrays_(std::move(arrays)) {}

  std::vector<std::string> featureNames() const override;
  std::optional<FeatureValue> featureValue(const std::string& name) const override;

 private:
  std::map<std::string, MultiArray> arrays_;
};

// Every feature of a provider, by name.
std::map<std::string, MultiArray> arraysOf(const FeatureProvider& provider);

}  // namespace hushscribe::runtime
