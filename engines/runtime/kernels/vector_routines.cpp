#include "engines/runtime/kernels/vector_routines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engines/runtime/kernels/vector_math.h"

namespace hushscribe::runtime::kernels {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

// The largest value that is not NaN; -inf when there is none. Written as the compare-and-select
// that a vector max instruction computes (a NaN candidate loses), so the loop vectorises.
float largestNumber(std::span<const float> values) {
  float largest = -kInfinity;
#pragma omp simd reduction(max : largest)
  // NOLINTNEXTLINE(modernize-loop-convert): the simd reduction vectorises an indexed loop
  for (std::size_t i = 0; i < values.size(); ++i) {
    largest = values[i] > largest ? values[i] : largest;
  }
  return largest;
}

bool containsNotANumber(std::span<const float> values) {
  return std::any_of(values.begin(), values.end(), [](float v) { return std::isnan(v); });
}

// Σ e^(x - shift), with the exponentials left in `out`.
float exponentiateAndSum(std::span<const float> values, float shift, std::span<float> out) {
  const std::size_t n = values.size();
#pragma omp simd
  for (std::size_t i = 0; i < n; ++i) out[i] = values[i] - shift;
  expInPlace(out.data(), n);
  return sum(out.first(n));
}

// Whether a ranks above b (values descending, indices ascending, NaN last).
bool ranksAbove(const IndexedValue& a, const IndexedValue& b) {
  const bool aNumber = !std::isnan(a.value);
  const bool bNumber = !std::isnan(b.value);
  if (aNumber != bNumber) return aNumber;
  if (aNumber && a.value != b.value) return a.value > b.value;
  return a.index < b.index;
}

// Where the largest number is ±inf, or there is none, the shifted exponentials are no use: the
// limits are written directly. Returns false when the ordinary computation applies (a NaN among
// finite numbers then spreads through the sum by itself).
bool normalizeDegenerate(std::span<const float> values, float largest, bool logarithmic,
                         std::span<float> out) {
  if (std::isfinite(largest)) return false;
  if (containsNotANumber(values)) {
    std::fill_n(out.begin(), values.size(), kNotANumber);
  } else if (largest == kInfinity) {
    const auto winners = std::count(values.begin(), values.end(), kInfinity);
    const float share = 1.0f / static_cast<float>(winners);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float probability = values[i] == kInfinity ? share : 0.0f;
      out[i] = logarithmic ? std::log(probability) : probability;
    }
  } else {  // every value is -inf: nothing is possible
    std::fill_n(out.begin(), values.size(), logarithmic ? -kInfinity : 0.0f);
  }
  return true;
}

}  // namespace

IndexedValue maximum(std::span<const float> values) {
  const float largest = largestNumber(values);
  const auto found = std::find(values.begin(), values.end(), largest);
  if (found == values.end()) return {kNotANumber, 0};
  return {largest, static_cast<std::size_t>(found - values.begin())};
}

std::vector<IndexedValue> topK(std::span<const float> values, std::size_t k) {
  k = std::min(k, values.size());
  if (k == 1) return {maximum(values)};
  std::vector<IndexedValue> all(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) all[i] = {values[i], i};
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(),
                    ranksAbove);
  all.resize(k);
  return all;
}

float sum(std::span<const float> values) {
  float total = 0;
#pragma omp simd reduction(+ : total)
  // NOLINTNEXTLINE(modernize-loop-convert): the simd reduction vectorises an indexed loop
  for (std::size_t i = 0; i < values.size(); ++i) total += values[i];
  return total;
}

float logSumExp(std::span<const float> values) {
  const float largest = largestNumber(values);
  if (!std::isfinite(largest)) return containsNotANumber(values) ? kNotANumber : largest;
  thread_local std::vector<float> exponentials;
  exponentials.resize(values.size());
  return largest + std::log(exponentiateAndSum(values, largest, exponentials));
}

void softmax(std::span<const float> values, std::span<float> out) {
  const float largest = largestNumber(values);
  if (normalizeDegenerate(values, largest, false, out)) return;
  const float inverse = 1.0f / exponentiateAndSum(values, largest, out);
#pragma omp simd
  for (std::size_t i = 0; i < values.size(); ++i) out[i] *= inverse;
}

void logSoftmax(std::span<const float> values, std::span<float> out) {
  const float largest = largestNumber(values);
  if (normalizeDegenerate(values, largest, true, out)) return;
  thread_local std::vector<float> exponentials;
  exponentials.resize(values.size());
  const float shift = largest + std::log(exponentiateAndSum(values, largest, exponentials));
#pragma omp simd
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] - shift;
}

float rootMeanSquare(std::span<const float> values) {
  if (values.empty()) return 0;
  float squares = 0;
#pragma omp simd reduction(+ : squares)
  // NOLINTNEXTLINE(modernize-loop-convert): the simd reduction vectorises an indexed loop
  for (std::size_t i = 0; i < values.size(); ++i) squares += values[i] * values[i];
  return std::sqrt(squares / static_cast<float>(values.size()));
}

float peak(std::span<const float> values) {
  if (containsNotANumber(values)) return kNotANumber;
  float largest = 0;
#pragma omp simd reduction(max : largest)
  // NOLINTNEXTLINE(modernize-loop-convert): the simd reduction vectorises an indexed loop
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float magnitude = std::fabs(values[i]);
    largest = magnitude > largest ? magnitude : largest;
  }
  return largest;
}

}  // namespace hushscribe::runtime::kernels
