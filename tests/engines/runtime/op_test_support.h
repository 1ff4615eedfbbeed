#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engines/runtime/multi_array.h"
#include "engines/runtime/ops/op.h"
#include "tests/engines/runtime/reference_ops.h"

namespace hushscribe::runtime::testing {

// How an input array lays out its elements.
enum class Layout {
  dense,        // row-major
  strided,      // every dimension padded, the innermost with stride 2
  columnMajor,  // strides reversed: the first dimension varies fastest
};

std::string layoutName(Layout layout);

// An array with random values in [low, high] (whole numbers for int32). Strided arrays sit in
// a buffer whose gaps hold NaN (or a large integer), so reading a gap shows in the results.
MultiArray randomArray(const Shape& shape, DataType type, Layout layout, std::mt19937& random,
                       double low = -2, double high = 2);

// Runs one op directly: output type as the loader would infer it, then the op into a new array.
MultiArray runOp(const std::string& op, const std::vector<MultiArray>& inputs,
                 const Attributes& attributes, ThreadPool& pool);

// Largest allowed |actual - expected| for an output of this type near `expected`.
double tolerance(DataType type, double expected);

// Compares element by element; the first few differences are reported with `context`.
::testing::AssertionResult matchesReference(const MultiArray& actual, const Dense& expected,
                                            const std::string& context);

}  // namespace hushscribe::runtime::testing
