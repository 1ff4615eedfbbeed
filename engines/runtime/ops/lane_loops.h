#pragma once

#include <vector>

#include "engines/runtime/element_access.h"
#include "engines/runtime/ops/element_loops.h"
#include "engines/runtime/tensor_view.h"

namespace hushscribe::runtime::ops {

// Visits every lane of `input` along `axis` (the elements that differ only in that coordinate),
// in parallel. visit(inputOffset, outputOffset) gets the element offsets of the lane's first
// element in the input and in the output; `outputStrides` has the input's rank (its entry at
// `axis` is ignored), so an output that drops or keeps the axis is addressed alike.
template <typename Visit>
void forEachLane(const TensorView& input, const Strides& outputStrides, std::size_t axis,
                 ThreadPool& pool, Visit&& visit) {
  Shape lanes = input.shape;
  lanes[axis] = 1;
  const std::int64_t laneLength = input.shape[axis];
  const ElementLoop<2> loop(lanes, {input.strides, outputStrides});
  const std::int64_t rowLength = loop.rowLength();
  const std::int64_t inStride = loop.innerStride(0);
  const std::int64_t outStride = loop.innerStride(1);
  loop.parallelRows(
      pool,
      [&](const std::array<std::int64_t, 2>& offsets) {
        for (std::int64_t i = 0; i < rowLength; ++i) {
          visit(offsets[0] + i * inStride, offsets[1] + i * outStride);
        }
      },
      std::max<std::int64_t>(1, kSmallWork / std::max<std::int64_t>(laneLength, 1)));
}

// Reads `length` elements starting at `offset`, `stride` apart, into `lane` as compute values.
template <typename T>
void readLane(const TensorView& view, std::int64_t offset, std::int64_t stride, std::int64_t length,
              std::vector<ComputeType<T>>& lane) {
  lane.resize(static_cast<std::size_t>(length));
  const T* p = elementPointer<T>(view.data, offset);
  for (std::int64_t i = 0; i < length; ++i)
    lane[static_cast<std::size_t>(i)] = loadElement(p + i * stride);
}

template <typename T>
void writeLane(const TensorView& view, std::int64_t offset, std::int64_t stride,
               const std::vector<ComputeType<T>>& lane) {
  T* p = elementPointer<T>(view.data, offset);
  for (std::size_t i = 0; i < lane.size(); ++i)
    storeElement(p + static_cast<std::int64_t>(i) * stride, lane[i]);
}

}  // namespace hushscribe::runtime::ops
