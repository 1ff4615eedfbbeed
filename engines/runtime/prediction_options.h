#pragma once

#include <map>
#include <string>

#include "engines/runtime/multi_array.h"

namespace hushscribe::runtime {

struct PredictionOptions {
  // Arrays the named outputs are written into, in place, instead of new arrays. A backing may
  // also be an input of the same prediction: inputs are read in full before any backing is
  // written. Its shape and type must be the output's; its strides may be anything.
  std::map<std::string, MultiArray> outputBackings;
};

}  // namespace hushscribe::runtime
