#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace hushscribe::runtime::kernels {

// Reductions and normalisations over float vectors, the arithmetic the decoders' samplers and
// filters do per step over a vocabulary's scores. Every routine takes any length (0 included),
// is vectorised, and treats the values a logits filter leaves behind deliberately:
//   -inf  a suppressed score: probability 0, log-probability -inf, never chosen over a finite one.
//   +inf  a score that outweighs every finite one: the +inf entries share the probability.
//   NaN   a broken score: it spreads to every result computed from the whole vector (sum,
//         log-sum-exp, softmax, RMS, peak), but the maximum and top-k never choose it.
// Softmax and log-softmax write as many values as they read into `out`, which may be the same
// span as their input.

// A value and where it was found.
struct IndexedValue {
  float value;
  std::size_t index;
};

// The largest value and its first index. NaN entries are passed over; with nothing else (all NaN,
// or no values) the result is {NaN, 0}.
IndexedValue maximum(std::span<const float> values);

// The `k` largest values (k is cut to the length) in descending order, equal values by ascending
// index; NaN entries rank below everything, -inf included.
std::vector<IndexedValue> topK(std::span<const float> values, std::size_t k);

// The sum; 0 for no values.
float sum(std::span<const float> values);

// ln(Σ e^x), computed around the maximum so that large scores do not overflow; -inf for no values
// or only -inf.
float logSumExp(std::span<const float> values);

// e^(x - logSumExp): probabilities that sum to 1. All -inf (nothing allowed) gives all 0.
void softmax(std::span<const float> values, std::span<float> out);

// x - logSumExp: the logarithms of softmax's probabilities, accurate where softmax underflows.
// All -inf gives all -inf.
void logSoftmax(std::span<const float> values, std::span<float> out);

// sqrt(Σ x² / n); 0 for no values.
float rootMeanSquare(std::span<const float> values);

// The largest magnitude, max |x|; 0 for no values.
float peak(std::span<const float> values);

}  // namespace hushscribe::runtime::kernels
