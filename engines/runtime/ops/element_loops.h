#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engines/runtime/data_type.h"
#include "engines/runtime/thread_pool.h"

namespace hushscribe::runtime::ops {

// The fewest elements of element-wise work a worker is handed: less costs more to hand over
// than to do on the calling thread.
constexpr std::int64_t kSmallWork = 32768;

// Several tensors walked together over one logical shape; each has its own strides (zero along
// broadcast dimensions). Dimensions that are laid out back to back in every tensor are merged,
// so dense tensors become one long row and the inner loop stays simple.
template <std::size_t N>
class ElementLoop {
 public:
  ElementLoop(const Shape& shape, const std::array<Strides, N>& strides) {
    for (std::size_t d = 0; d < shape.size(); ++d) {
      if (shape[d] == 1) continue;  // contributes nothing to any offset
      const bool mergesWithPrevious = !shape_.empty() && mergeable(strides, shape[d], d);
      if (mergesWithPrevious) {
        shape_.back() *= shape[d];
        for (std::size_t t = 0; t < N; ++t) strides_[t].back() = strides[t][d];
      } else {
        shape_.push_back(shape[d]);
        for (std::size_t t = 0; t < N; ++t) strides_[t].push_back(strides[t][d]);
      }
    }
    empty_ = elementCount(shape) == 0;
    if (shape_.empty()) {
      shape_.push_back(1);
      for (auto& s : strides_) s.push_back(0);
    }
  }

  std::int64_t rowLength() const { return shape_.back(); }
  std::int64_t rowCount() const { return empty_ ? 0 : elementCount(shape_) / shape_.back(); }
  std::int64_t innerStride(std::size_t tensor) const { return strides_[tensor].back(); }

  // Calls visit(offsets) for rows [begin, end): offsets[t] is tensor t's element offset of the
  // first element of the row.
  template <typename Visit>
  void forRows(std::int64_t begin, std::int64_t end, Visit&& visit) const {
    const std::size_t outer = shape_.size() - 1;
    std::vector<std::int64_t> index(outer, 0);
    std::int64_t rest = begin;
    for (std::size_t d = outer; d-- > 0;) {
      index[d] = rest % shape_[d];
      rest /= shape_[d];
    }
    std::array<std::int64_t, N> offsets{};
    for (std::size_t t = 0; t < N; ++t) {
      for (std::size_t d = 0; d < outer; ++d) offsets[t] += index[d] * strides_[t][d];
    }
    for (std::int64_t row = begin; row < end; ++row) {
      visit(offsets);
      for (std::size_t d = outer; d-- > 0;) {
        for (std::size_t t = 0; t < N; ++t) offsets[t] += strides_[t][d];
        if (++index[d] < shape_[d]) break;
        for (std::size_t t = 0; t < N; ++t) offsets[t] -= shape_[d] * strides_[t][d];
        index[d] = 0;
      }
    }
  }

  // forRows over all rows, shared out on the pool in chunks of about `grainElements` elements.
  template <typename Visit>
  void parallelRows(ThreadPool& pool, Visit&& visit,
                    std::int64_t grainElements = kSmallWork) const {
    if (empty_) return;
    const std::int64_t grainRows = std::max<std::int64_t>(1, grainElements / rowLength());
    pool.parallelFor(rowCount(), grainRows,
                     [&](std::int64_t begin, std::int64_t end) { forRows(begin, end, visit); });
  }

 private:
  // Whether dimension d (of `size` elements) continues the last kept one in every tensor.
  bool mergeable(const std::array<Strides, N>& strides, std::int64_t size, std::size_t d) const {
    for (std::size_t t = 0; t < N; ++t) {
      if (strides_[t].back() != strides[t][d] * size) return false;
    }
    return true;
  }

  Shape shape_;
  std::array<Strides, N> strides_;
  bool empty_ = false;
};

}  // namespace hushscribe::runtime::ops
