#pragma once

#include <map>
#include <string>
#include <vector>

#include "engines/runtime/data_type.h"

namespace hushscribe::runtime {

// What a model requires of (or promises for) one named array.
struct MultiArrayConstraint {
  Shape shape;
  DataType dataType = DataType::float32;
  bool operator==(const MultiArrayConstraint&) const = default;
};

// The named inputs and outputs of a loaded model.
struct ModelDescription {
  std::map<std::string, MultiArrayConstraint> inputDescriptionsByName;
  std::map<std::string, MultiArrayConstraint> outputDescriptionsByName;
  // Input names in the order the model declares them.
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  bool operator==(const ModelDescription&) const = default;
};

}  // namespace hushscribe::runtime
