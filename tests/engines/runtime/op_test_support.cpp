/*
 * Runs a registered op on generated inputs and compares its output with a reference result.
 * randomArray builds inputs in one of three layouts over a malloc'd buffer prefilled with 0xFF
 * bytes. runOp infers the output type, then runs the op into a new array, and matchesReference
 * checks each element against a tolerance chosen by the output's type.
 * expectEveryCaseMatchesItsReference ties these together and draws every input from one shared
 * generator, so the order of cases and calls decides the values each test sees.
 */
#include "tests/engines/runtime/op_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace hushscribe::runtime::testing {

// Dense has no return inside the switch; it falls through to the trailing return, which also
// covers any value outside the enumeration.
std::string layoutName(Layout layout) {
  switch (layout) {
    case Layout::strided:
      return "strided";
    case Layout::columnMajor:
      return "column-major";
    case Layout::dense:
      break;
  }
  return "dense";
}

MultiArray randomArray(const Shape& shape, DataType type, Layout layout, std::mt19937& random,
                       double low, double high) {
  // Strides are built from the fastest dimension outward: the last dimension for dense and
  // strided, the first for column-major. Strided starts at 2 and adds 3 after each dimension, so
  // shape {2, 3} gives strides {9, 2} and a span of 21, while dense gives {3, 1} and 6.
  Strides strides(shape.size());
  std::int64_t step = layout == Layout::strided ? 2 : 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const std::size_t d = layout == Layout::columnMajor ? i : shape.size() - 1 - i;
    strides[d] = step;
    step = step * shape[d] + (layout == Layout::strided ? 3 : 0);
  }
  // The final step covers the whole layout, and 8 more elements are allocated past it, e.g. 29
  // float32 elements for strided {2, 3}.
  const auto bytes = static_cast<std::size_t>(step + 8) * elementSize(type);
  void* memory = std::malloc(bytes);
  std::memset(memory, 0xFF, bytes);  // NaN in every float type, -1 in int32
  // The array is given std::free along with the buffer, matching the malloc above.
  MultiArray array = MultiArray::overMemory(memory, shape, type, strides, std::free);
  std::uniform_real_distribution<double> real(low, high);
  // Values are written by logical index, so the gaps between strided elements keep the 0xFF
  // filler.
  for (std::int64_t i = 0; i < array.count(); ++i) {
    const double v = real(random);
    // int32 draws are rounded to whole numbers; other types take the double as drawn.
    array.setValue(i, type == DataType::int32 ? std::round(v) : v);
  }
  return array;
}

MultiArray runOp(const std::string& op, const std::vector<MultiArray>& inputs,
                 const ops::Attributes& attributes, ThreadPool& pool) {
  // An unknown name is a mistake in the test itself, so it raises logic_error rather than the
  // OpError the ops throw.
  const ops::OpDefinition* definition = ops::findOp(op);
  if (definition == nullptr) throw std::logic_error("no op " + op);
  std::vector<ops::TensorType> types;
  std::vector<TensorView> views;
  for (const auto& input : inputs) {
    types.push_back({input.dataType(), input.shape()});
    views.push_back(input.view());
  }
  // outputType sees only each input's type and shape; the output array is then allocated from its
  // answer.
  const ops::TensorType type = definition->outputType(types, attributes);
  MultiArray output(type.shape, type.type);
  definition->run(views, output.view(), attributes, pool);
  return output;
}

// The bound is relative plus absolute: for float32 with expected 100 it is 1e-5 * 101 = 1.01e-3,
// and near zero it stays at least 1e-5.
double tolerance(DataType type, double expected) {
  switch (type) {
    case DataType::float16:
      return 1e-3 * (1 + std::fabs(expected));
    case DataType::float32:
      return 1e-5 * (1 + std::fabs(expected));
    case DataType::float64:
      return 1e-11 * (1 + std::fabs(expected));
    case DataType::int32:
    case DataType::bfloat16:  // weight storage: never an op's result
    case DataType::int8:
      break;
  }
  // Every other type gets 0, so matchesReference demands exact equality for it.
  return 0;
}

double largestDifference(const MultiArray& actual, const Dense& expected) {
  double largest = 0;
  for (std::int64_t i = 0; i < actual.count(); ++i) {
    const double difference =
        std::abs(actual.value(i) - expected.values[static_cast<std::size_t>(i)]);
    largest = std::isnan(difference) ? HUGE_VAL : std::max(largest, difference);
  }
  return largest;
}

::testing::AssertionResult matchesReference(const MultiArray& actual, const Dense& expected,
                                            const std::string& context) {
  // Shapes are compared first, because the element loop indexes expected.values by the actual
  // array's count.
  if (actual.shape() != expected.shape) {
    return ::testing::AssertionFailure() << context << ": shape " << describeShape(actual.shape())
                                         << ", expected " << describeShape(expected.shape);
  }
  std::ostringstream failures;
  int failed = 0;
  for (std::int64_t i = 0; i < actual.count(); ++i) {
    const double a = actual.value(i);
    const double e = expected.values[static_cast<std::size_t>(i)];
    // NaN matches NaN, and the exact a == e test lets equal infinities pass, where inf - inf would
    // give NaN and fail the bound.
    const bool same = (std::isnan(a) && std::isnan(e)) || a == e ||
                      std::fabs(a - e) <= tolerance(actual.dataType(), e);
    // failed counts every mismatch for the summary, while the post-increment lets only the first
    // five add a line.
    if (!same && failed++ < 5) failures << "\n  [" << i << "] " << a << " vs " << e;
  }
  if (failed == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << context << ": " << failed << " of " << actual.count()
                                       << " elements differ" << failures.str();
}

void expectEveryCaseMatchesItsReference(const std::vector<OpCase>& cases,
                                        const ReferenceOp& reference, ThreadPool& pool,
                                        std::mt19937& random) {
  // Each case runs once per listed type and once per layout, so a case with three types yields
  // nine runs.
  for (const auto& c : cases) {
    for (DataType type : c.types) {
      for (Layout layout : {Layout::dense, Layout::strided, Layout::columnMajor}) {
        std::vector<MultiArray> inputs;
        std::vector<Dense> dense;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
          // When lengths are given, the last input is int32. Random values are drawn first, then
          // its leading elements are overwritten by logical index.
          const bool lengths = !c.lengths.empty() && i + 1 == c.inputs.size();
          inputs.push_back(randomArray(c.inputs[i], lengths ? DataType::int32 : type, layout,
                                       random, c.low, c.high));
          for (std::size_t k = 0; lengths && k < c.lengths.size(); ++k) {
            inputs.back().setValue(static_cast<std::int64_t>(k), c.lengths[k]);
          }
          // The dense copy is taken after the overwrite, so the reference sees the same lengths as
          // the op.
          dense.push_back(toDense(inputs.back()));
        }
        const std::string context = c.op + " " + describeShape(c.inputs[0]) + " " +
                                    dataTypeName(type) + " " + layoutName(layout);
        const MultiArray actual = runOp(c.op, inputs, c.attributes, pool);
        // The reference is given the type the op produced, so the op's own type inference picks
        // the expected result's type; the context names only the first input's shape.
        EXPECT_TRUE(matchesReference(
            actual, reference(c.op, dense, c.attributes, actual.dataType()), context));
      }
    }
  }
}

}  // namespace hushscribe::runtime::testing
