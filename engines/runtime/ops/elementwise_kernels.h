#pragma once

#include <vector>

#include "engines/runtime/element_access.h"
#include "engines/runtime/ops/element_loops.h"
#include "engines/runtime/tensor_view.h"

namespace hushscribe::runtime::ops {

// Strides of `view` seen as the shape `target` (numpy broadcasting: dimensions aligned from the
// end, size-1 and missing dimensions repeat with stride 0).
Strides broadcastStrides(const TensorView& view, const Shape& target);

// The broadcast shape of two shapes; OpError when a pair of dimensions differs and neither is 1.
Shape broadcastShapes(const Shape& a, const Shape& b);

// output[i] = fn(input[i]) over the output's shape, converting between element types.
template <typename In, typename Out, typename Fn>
void mapUnary(const TensorView& input, const TensorView& output, ThreadPool& pool, Fn fn) {
  const ElementLoop<2> loop(output.shape, {broadcastStrides(input, output.shape), output.strides});
  const std::int64_t length = loop.rowLength();
  const std::int64_t inStride = loop.innerStride(0);
  const std::int64_t outStride = loop.innerStride(1);
  loop.parallelRows(pool, [&](const std::array<std::int64_t, 2>& offsets) {
    const In* in = elementPointer<In>(input.data, offsets[0]);
    Out* out = elementPointer<Out>(output.data, offsets[1]);
    if (inStride == 1 && outStride == 1) {
      for (std::int64_t i = 0; i < length; ++i) storeElement(out + i, fn(loadElement(in + i)));
    } else {
      for (std::int64_t i = 0; i < length; ++i) {
        storeElement(out + i * outStride, fn(loadElement(in + i * inStride)));
      }
    }
  });
}

// output[i] = fn(a[i], b[i]) with both inputs broadcast to the output's shape.
template <typename T, typename Fn>
void mapBinary(const TensorView& a, const TensorView& b, const TensorView& output, ThreadPool& pool,
               Fn fn) {
  const ElementLoop<3> loop(output.shape, {broadcastStrides(a, output.shape),
                                           broadcastStrides(b, output.shape), output.strides});
  const std::int64_t length = loop.rowLength();
  const std::int64_t aStride = loop.innerStride(0);
  const std::int64_t bStride = loop.innerStride(1);
  const std::int64_t outStride = loop.innerStride(2);
  loop.parallelRows(pool, [&](const std::array<std::int64_t, 3>& offsets) {
    const T* pa = elementPointer<T>(a.data, offsets[0]);
    const T* pb = elementPointer<T>(b.data, offsets[1]);
    T* out = elementPointer<T>(output.data, offsets[2]);
    if (aStride == 1 && bStride == 1 && outStride == 1) {
      for (std::int64_t i = 0; i < length; ++i) {
        storeElement(out + i, fn(loadElement(pa + i), loadElement(pb + i)));
      }
    } else {
      for (std::int64_t i = 0; i < length; ++i) {
        storeElement(out + i * outStride,
                     fn(loadElement(pa + i * aStride), loadElement(pb + i * bStride)));
      }
    }
  });
}

// Copies every element of `source` into `destination` (same shape), converting the type.
void copyElements(const TensorView& source, const TensorView& destination, ThreadPool& pool);

// The elements of a float32 view in dense row-major order: the view's own memory when it is
// dense already, else a copy in `storage`.
const float* denseFloats(const TensorView& view, std::vector<float>& storage, ThreadPool& pool);

}  // namespace hushscribe::runtime::ops
