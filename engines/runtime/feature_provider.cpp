/*
 * Serves a map of named multi-arrays through the FeatureProvider interface, and flattens any
 * provider back into such a map. arraysOf asks for the names first and then for each value, so a
 * name whose lookup returns no value is skipped.
 */
#include "engines/runtime/feature_provider.h"

namespace hushscribe::runtime {

std::vector<std::string> DictionaryFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  names.reserve(arrays_.size());
  // Names come out in the map's sorted key order.
  for (const auto& [name, array] : arrays_) names.push_back(name);
  return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValue(const std::string& name) const {
  const auto found = arrays_.find(name);
  if (found == arrays_.end()) return std::nullopt;
  return FeatureValue(found->second);
}

std::map<std::string, MultiArray> arraysOf(const FeatureProvider& provider) {
  std::map<std::string, MultiArray> arrays;
  for (const auto& name : provider.featureNames()) {
    if (auto value = provider.featureValue(name)) arrays.emplace(name, value->multiArrayValue());
  }
  return arrays;
}

}  // namespace hushscribe::runtime
