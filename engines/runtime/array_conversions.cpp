/*
 * Converts MultiArrays between element types and to and from std::vector. cast and toVector go
 * through convertElements, which walks source and destination each by its own strides, so
 * non-contiguous arrays convert correctly; fromVector instead copies raw bytes into a fresh
 * contiguous array after checking the element count. Only float, double and int32 are
 * instantiated.
 */
#include "engines/runtime/array_conversions.h"

#include <cstring>

#include "engines/runtime/element_access.h"
#include "engines/runtime/ops/element_loops.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {
namespace {

template <typename T>
constexpr DataType dataTypeOf() {
  if constexpr (std::is_same_v<T, float>) return DataType::float32;
  if constexpr (std::is_same_v<T, double>) return DataType::float64;
  if constexpr (std::is_same_v<T, std::int32_t>) return DataType::int32;
}

// Copies every element of `source` into `destination` (same shape), converting, through both
// arrays' strides.
void convertElements(const TensorView& source, const TensorView& destination) {
  // The two-array loop splits the shape into rows, giving per-array offsets for each row and an
  // inner stride per array, so every row becomes a short strided loop.
  const ops::ElementLoop<2> loop(source.shape, {source.strides, destination.strides});
  const std::int64_t length = loop.rowLength();
  const std::int64_t inStride = loop.innerStride(0);
  const std::int64_t outStride = loop.innerStride(1);
  // The nested dispatch instantiates the row copy for every pair of source and destination types,
  // converting each element through loadElement and storeElement.
  dispatchDataType(source.type, [&]<typename From>(std::type_identity<From>) {
    dispatchDataType(destination.type, [&]<typename To>(std::type_identity<To>) {
      loop.forRows(0, loop.rowCount(), [&](const std::array<std::int64_t, 2>& offsets) {
        const From* in = elementPointer<From>(source.data, offsets[0]);
        To* out = elementPointer<To>(destination.data, offsets[1]);
        for (std::int64_t i = 0; i < length; ++i) {
          storeElement(out + i * outStride, loadElement(in + i * inStride));
        }
      });
    });
  });
}

}  // namespace

MultiArray cast(const MultiArray& input, DataType type) {
  MultiArray result(input.shape(), type);
  convertElements(input.view(), result.view());
  return result;
}

template <typename T>
std::vector<T> toVector(const MultiArray& input) {
  std::vector<T> values(static_cast<std::size_t>(input.count()));
  // The vector's storage is wrapped as a contiguous view of the input's shape, so conversion
  // writes straight into it.
  convertElements(input.view(), contiguousView(dataTypeOf<T>(), input.shape(), values.data()));
  return values;
}

template <typename T>
MultiArray fromVector(std::span<const T> values, const Shape& shape) {
  MultiArray result(shape, dataTypeOf<T>());
  // A size mismatch throws invalidArgument, e.g. five values for a [2, 3] shape; an empty span
  // skips the memcpy.
  if (static_cast<std::int64_t>(values.size()) != result.count()) {
    throw RuntimeError(RuntimeError::Kind::invalidArgument,
                       std::to_string(values.size()) + " values do not fill an array of shape " +
                           describeShape(shape));
  }
  if (!values.empty()) std::memcpy(result.dataPointer(), values.data(), values.size_bytes());
  return result;
}

template std::vector<float> toVector<float>(const MultiArray&);
template std::vector<double> toVector<double>(const MultiArray&);
template std::vector<std::int32_t> toVector<std::int32_t>(const MultiArray&);
template MultiArray fromVector<float>(std::span<const float>, const Shape&);
template MultiArray fromVector<double>(std::span<const double>, const Shape&);
template MultiArray fromVector<std::int32_t>(std::span<const std::int32_t>, const Shape&);

}  // namespace hushscribe::runtime
