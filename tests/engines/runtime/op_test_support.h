#pragma once

#include <gtest/gtest.h>

#include <functional>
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
                 const ops::Attributes& attributes, ThreadPool& pool);

// Largest allowed |actual - expected| for an output of this type near `expected`.
double tolerance(DataType type, double expected);

// The largest |actual - expected| over the elements; infinite when any difference is NaN.
double largestDifference(const MultiArray& actual, const Dense& expected);

// Compares element by element; the first few differences are reported with `context`.
::testing::AssertionResult matchesReference(const MultiArray& actual, const Dense& expected,
                                            const std::string& context);

// One op applied to random inputs of these shapes, for each listed element type.
struct OpCase {
  std::string op;
  std::vector<Shape> inputs;
  ops::Attributes attributes;
  std::vector<DataType> types = {DataType::float32};
  double low = -2, high = 2;
  std::vector<double> lengths = {};  // int32 values of the last input, when it holds lengths
};

// The naive result of an op on dense inputs, for an output of the given type.
using ReferenceOp = std::function<Dense(const std::string& op, const std::vector<Dense>& inputs,
                                        const ops::Attributes& attributes, DataType outputType)>;

// Runs every case in every type and layout and expects the reference's result.
void expectEveryCaseMatchesItsReference(const std::vector<OpCase>& cases,
                                        const ReferenceOp& reference, ThreadPool& pool,
                                        std::mt19937& random);

}  // namespace hushscribe::runtime::testing
