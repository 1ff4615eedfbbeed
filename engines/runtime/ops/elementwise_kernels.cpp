/*
 * Broadcasting helpers and element copies between tensor views of any layout and type.
 * copyElements tries the cheapest path first: one memcpy when both sides are dense and share a
 * type, then a tiled copy for transposed 4-byte planes, then a bit-for-bit copy for any other
 * same-type pair, then bulk float16/float32 conversion of unit-stride rows, and finally a
 * per-element cast through mapUnary. denseFloats builds on copyElements to give kernels a dense
 * float32 pointer.
 */
#include "engines/runtime/ops/elementwise_kernels.h"

#include <algorithm>
#include <cstring>

#include "engines/runtime/ops/op.h"

namespace hushscribe::runtime::ops {

Strides broadcastStrides(const TensorView& view, const Shape& target) {
  Strides strides(target.size(), 0);
  // Aligns the view's dimensions with the target's last ones, so the view's rank must not exceed
  // the target's. For example, view [3, 1] onto [2, 3, 4] gives shift 1 and strides [0, s0, 0].
  const std::size_t shift = target.size() - view.rank();
  for (std::size_t d = 0; d < view.rank(); ++d) {
    // A stride of 0 makes every index along a size-1 axis read the same element.
    strides[d + shift] = view.shape[d] == 1 ? 0 : view.strides[d];
  }
  return strides;
}

Shape broadcastShapes(const Shape& a, const Shape& b) {
  const std::size_t rank = std::max(a.size(), b.size());
  Shape result(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    // Missing leading dimensions count as 1. For example, [3, 1] with [4] pads b to [1, 4] and
    // yields [3, 4], while [2] with [3] throws.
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

namespace {

// float16 <-> float32 rows with unit strides go through the bulk conversions (F16C where the CPU
// has it); other layouts are left to the element loop.
bool convertsHalfAndFloat(const TensorView& source, const TensorView& destination,
                          ThreadPool& pool) {
  const bool widening = source.type == DataType::float16 && destination.type == DataType::float32;
  const bool narrowing = source.type == DataType::float32 && destination.type == DataType::float16;
  if (!widening && !narrowing) return false;
  // Both views are walked over the destination's shape, and dense layouts merge into one long row.
  const ElementLoop<2> loop(destination.shape, {source.strides, destination.strides});
  // The bulk conversions need unit strides in both tensors along the merged row.
  if (loop.innerStride(0) != 1 || loop.innerStride(1) != 1) return false;
  const auto length = static_cast<std::size_t>(loop.rowLength());
  loop.parallelRows(pool, [&](const std::array<std::int64_t, 2>& offsets) {
    if (widening) {
      halvesToFloats(elementPointer<std::uint16_t>(source.data, offsets[0]),
                     elementPointer<float>(destination.data, offsets[1]), length);
    } else {
      floatsToHalves(elementPointer<float>(source.data, offsets[0]),
                     elementPointer<std::uint16_t>(destination.data, offsets[1]), length);
    }
  });
  return true;
}

// A copy of 4-byte elements into a dense destination whose last two (non-unit) axes the source
// holds the other way round, as a transposition leaves them: element (i, j) of each plane at
// source[i + j·columnStride]. Element by element, each read would touch a cache line of its own;
// in square tiles, a tile's reads share their lines and its writes are rows.
bool transposesPlanes(const TensorView& source, const TensorView& destination, ThreadPool& pool) {
  if (source.type != destination.type || elementSize(source.type) != 4 ||
      !destination.isContiguous()) {
    return false;
  }
  Shape shape;
  Strides strides;
  // Size-1 axes are dropped, and the source strides are kept in destination order for the axes
  // that remain.
  for (std::size_t d = 0; d < destination.rank(); ++d) {
    if (destination.shape[d] == 1) continue;
    shape.push_back(destination.shape[d]);
    strides.push_back(source.strides[d]);
  }
  const std::size_t rank = shape.size();
  // Requires the source's second-to-last axis to have unit stride and its last axis not to: the
  // transposed layout. With fewer than two axes there is nothing to transpose.
  if (rank < 2 || strides[rank - 2] != 1 || strides[rank - 1] == 1) return false;
  const std::int64_t rows = shape[rank - 2], columns = shape[rank - 1];
  const std::int64_t columnStride = strides[rank - 1];
  const Shape planes(shape.begin(), shape.end() - 2);
  const Strides planeStrides(strides.begin(), strides.end() - 2);
  constexpr std::int64_t kTile = 32;
  const std::int64_t rowTiles = (rows + kTile - 1) / kTile;
  const auto* from = reinterpret_cast<const std::uint32_t*>(source.data);
  auto* to = reinterpret_cast<std::uint32_t*>(destination.data);
  // Each work item covers kTile rows across all columns of one plane, so one chunk holds about
  // kSmallWork elements.
  const std::int64_t grain = std::max<std::int64_t>(1, kSmallWork / (kTile * columns));
  pool.parallelFor(
      elementCount(planes) * rowTiles, grain, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) {
          // Splits the plane index into per-axis indices, last axis fastest, to sum the source
          // offset. The destination is dense, so its offset is simply plane · rows · columns.
          std::int64_t plane = item / rowTiles, sourceOffset = 0;
          const std::int64_t destinationOffset = plane * rows * columns;
          for (std::size_t d = planes.size(); d-- > 0;) {
            sourceOffset += plane % planes[d] * planeStrides[d];
            plane /= planes[d];
          }
          const std::int64_t firstRow = item % rowTiles * kTile;
          const std::int64_t lastRow = std::min(rows, firstRow + kTile);
          for (std::int64_t firstColumn = 0; firstColumn < columns; firstColumn += kTile) {
            const std::int64_t lastColumn = std::min(columns, firstColumn + kTile);
            for (std::int64_t i = firstRow; i < lastRow; ++i) {
              const std::uint32_t* in = from + sourceOffset + i;
              std::uint32_t* out = to + destinationOffset + i * columns;
              // Within a 32 × 32 tile, each column j is read at adjacent addresses as i steps, so
              // a tile's reads share cache lines.
              for (std::int64_t j = firstColumn; j < lastColumn; ++j) out[j] = in[j * columnStride];
            }
          }
        }
      });
  return true;
}

}  // namespace

void copyElements(const TensorView& source, const TensorView& destination, ThreadPool& pool) {
  if (source.type == destination.type && source.isContiguous() && destination.isContiguous()) {
    std::memcpy(destination.data, source.data,
                static_cast<std::size_t>(source.count()) * elementSize(source.type));
    return;
  }
  // Tried before the same-type bit copy below, which would otherwise take these views element by
  // element.
  if (transposesPlanes(source, destination, pool)) return;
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
  // Only reached when the types differ.
  if (convertsHalfAndFloat(source, destination, pool)) return;
  dispatchDataType(source.type, [&]<typename In>(std::type_identity<In>) {
    dispatchDataType(destination.type, [&]<typename Out>(std::type_identity<Out>) {
      mapUnary<In, Out>(source, destination, pool, identity);
    });
  });
}

const float* denseFloats(const TensorView& view, std::vector<float>& storage, ThreadPool& pool) {
  // A contiguous view is returned in place and storage is left untouched. Otherwise the pointer
  // refers into storage, so the caller must keep storage alive while using it.
  if (view.isContiguous()) return reinterpret_cast<const float*>(view.data);
  storage.resize(static_cast<std::size_t>(view.count()));
  copyElements(view, contiguousView(DataType::float32, view.shape, storage.data()), pool);
  return storage.data();
}

}  // namespace hushscribe::runtime::ops
