/*
 * Runs a model on a map of named input arrays and collects its outputs by name, copies an array
 * element by element into fresh storage, and measures the largest elementwise gap between two
 * arrays.
 */
#include "tests/tools/model_builders/model_test_support.h"

#include <algorithm>
#include <cmath>

namespace hushscribe::model_builders::testing {

Arrays predict(const runtime::Model& model, Arrays inputs,
               const runtime::PredictionOptions& options) {
  return runtime::arraysOf(
      *model.predict(runtime::DictionaryFeatureProvider(std::move(inputs)), options));
}

runtime::MultiArray copyOf(const runtime::MultiArray& array) {
  runtime::MultiArray copy(array.shape(), array.dataType());
  for (std::int64_t i = 0; i < array.count(); ++i) copy.setValue(i, array.value(i));
  return copy;
}

double largestDifference(const runtime::MultiArray& a, const runtime::MultiArray& b) {
  double largest = 0;
  // Only a's count is walked, so b needs at least that many elements; two empty arrays give 0.
  for (std::int64_t i = 0; i < a.count(); ++i) {
    largest = std::max(largest, std::fabs(a.value(i) - b.value(i)));
  }
  return largest;
}

}  // namespace hushscribe::model_builders::testing
