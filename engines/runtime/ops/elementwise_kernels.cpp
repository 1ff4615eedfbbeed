#include "engines/runtime/ops/elementwise_kernels.h"

#include <cstring>

#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime {

Strides broadcastStrides(const TensorView& view, const Shape& target) {
  Strides strides(target.size(), 0);
  const std::size_t shift = target.size() - view.rank();
  for (std::size_t d = 0; d < view.rank(); ++d) {
    strides[d + shift] = view.shape[d] == 1 ? 0 : view.strides[d];
  }
  return strides;
}

Shape broadcastShapes(const Shape& a, const Shape& b) {
  const std::size_t rank = std::max(a.size(), b.size());
  Shape result(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1) {
      throw OpError("shapes " + describeShape(a) + " and " + describeShape(b) +
                    " do not broadcast");
    }
    result[i] = da == 1 ? db : da;
  }
  return result;
}

void copyElements(const TensorView& source, const TensorView& destination, ThreadPool& pool) {
  if (source.type == destination.type && source.isContiguous() && destination.isContiguous()) {
    std::memcpy(destination.data, source.data,
                static_cast<std::size_t>(source.count()) * elementSize(source.type));
    return;
  }
  const auto identity = [](auto v) { return v; };
  if (source.type == destination.type) {
    // Same type: move the stored bits, so float16 values and NaN payloads pass untouched.
    switch (elementSize(source.type)) {
      case 2:
        mapUnary<std::uint16_t, std::uint16_t>(source, destination, pool, identity);
        return;
      case 8:
        mapUnary<std::uint64_t, std::uint64_t>(source, destination, pool, identity);
        return;
      default:
        mapUnary<std::uint32_t, std::uint32_t>(source, destination, pool, identity);
        return;
    }
  }
  dispatchDataType(source.type, [&]<typename In>(std::type_identity<In>) {
    dispatchDataType(destination.type, [&]<typename Out>(std::type_identity<Out>) {
      mapUnary<In, Out>(source, destination, pool, identity);
    });
  });
}

}  // namespace hushscribe::runtime
