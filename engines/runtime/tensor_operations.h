#pragma once

#include <cstdint>

#include "engines/runtime/multi_array.h"

namespace hushscribe::runtime {

// Operations on whole arrays for callers that work on model outputs (the Whisper sampler and
// logits filters). Each works along one axis, -1 (the last) by default, negative values counting
// from the end; reads its inputs through their strides, so views need not be dense; and returns
// new dense arrays, leaving its inputs unchanged. The arithmetic is the float32 vector routines'
// (kernels/vector_routines.h), so a lane gives the same numbers as those routines on a plain
// buffer, and -inf, +inf and NaN scores behave as described there.
//
// The numeric operations take float16, float32 and double arrays and answer in the input's type;
// indices are int32. Every failure (a bad axis, type, k or index) is a RuntimeError
// (invalidArgument) that says what is wrong.

// softmax and log-softmax of each lane.
MultiArray softmax(const MultiArray& input, int axis = -1);
MultiArray logSoftmax(const MultiArray& input, int axis = -1);

// The natural logarithm of every element (0 gives -inf, negatives NaN).
MultiArray logarithm(const MultiArray& input);

// The sum and the index of the maximum of each lane; the axis stays, with size 1. The maximum's
// index is the first one of equal maxima, never that of a NaN.
MultiArray sum(const MultiArray& input, int axis = -1);
MultiArray argmax(const MultiArray& input, int axis = -1);

// Running sums along each lane, in order, in float32.
MultiArray cumulativeSum(const MultiArray& input, int axis = -1);

// The k largest of each lane in descending order (equal values by ascending index, NaN last)
// and their indices; the axis has size min(k, its length). k must be at least 1.
struct TopK {
  MultiArray values;
  MultiArray indices;
};
TopK topK(const MultiArray& input, std::int64_t k, int axis = -1);

// The indices that put each lane in order; equal values keep their order, NaN comes last.
enum class SortOrder { ascending, descending };
MultiArray sortedIndices(const MultiArray& input, SortOrder order, int axis = -1);

// result[..., j, ...] = input[..., indices[..., j, ...], ...] along `axis` (as "take along axis"):
// `indices` (int32) has the input's rank and its sizes on every other axis; the result has the
// indices' shape and the input's type (any array type). An index outside the axis is an error.
MultiArray gather(const MultiArray& input, const MultiArray& indices, int axis = -1);

}  // namespace hushscribe::runtime
