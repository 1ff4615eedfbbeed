#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/runtime/data_type.h"
#include "engines/runtime/multi_array.h"
#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::testing {

// A dense row-major tensor of doubles: the plain form the reference ops compute on.
struct Dense {
  Shape shape;
  std::vector<double> values;
};

// Row-major index arithmetic: the per-axis index of a linear position, and back.
std::vector<std::int64_t> indexOf(std::int64_t linear, const Shape& shape);
std::int64_t linearOf(const std::vector<std::int64_t>& index, const Shape& shape);

// The elements of an array read through its strides.
Dense toDense(const MultiArray& array);

// Naive, obviously-correct versions of the runtime's ops, computed in double precision by index
// arithmetic. They define what the optimised ops must produce.
Dense referenceOp(const std::string& op, const std::vector<Dense>& inputs,
                  const ops::Attributes& attributes, DataType outputType);

// The float16 value nearest to x (ties to even), found by scaling and rounding in double.
double nearestHalf(double x);

}  // namespace hushscribe::runtime::testing
