/*
 * Copies one decoder step's key, value and alignment results in place into the full-length caches.
 * updateKVCache writes keys first, then values, through writeColumns, which walks both arrays by
 * their strides and converts element types when they differ. updateAlignmentWeights writes one row
 * by flat index. A mismatched shape or position throws decodingFailed before that array is
 * written, but keys already written stay written if the value check then fails.
 */
#include "engines/whisper/kv_cache.h"

#include <string>
#include <type_traits>

#include "engines/runtime/element_access.h"
#include "engines/whisper/whisper_error.h"

namespace hushscribe::whisper {
namespace {

using runtime::MultiArray;

[[noreturn]] void throwMismatch(const std::string& what) {
  throw WhisperError(WhisperError::Case::decodingFailed, "Unable to update the " + what);
}

// tensor[0, e, 0, index + j] = slice[0, e, 0, j] for every row e and every j, through both
// arrays' strides. A step's column is a few thousand elements, too few to be worth sharing out.
void writeColumns(const MultiArray& tensor, const MultiArray& slice, std::int64_t index,
                  const char* name) {
  const auto& to = tensor.view();
  const auto& from = slice.view();
  // Only dimensions 1 and 3 are checked; only index 0 of the other dimensions is ever touched.
  // Example: a slice [1, 384, 1, 1] fits a tensor [1, 384, 1, 448] at index 447, but at index 448
  // it throws.
  if (to.rank() != 4 || from.rank() != 4 || to.shape[1] != from.shape[1] || index < 0 ||
      index + from.shape[3] > to.shape[3]) {
    throwMismatch(std::string(name) + " at position " + std::to_string(index) + " with " +
                  runtime::describeShape(from.shape) + " into " + runtime::describeShape(to.shape));
  }
  // The two nested dispatches resolve both element types at compile time, so each pair of types
  // gets its own loop.
  runtime::dispatchDataType(to.type, [&](auto toType) {
    using To = typename decltype(toType)::type;
    runtime::dispatchDataType(from.type, [&](auto fromType) {
      using From = typename decltype(fromType)::type;
      const auto* source = reinterpret_cast<const From*>(from.data);
      auto* destination = reinterpret_cast<To*>(to.data);
      for (std::int64_t e = 0; e < from.shape[1]; ++e) {
        for (std::int64_t j = 0; j < from.shape[3]; ++j) {
          const From& value = source[e * from.strides[1] + j * from.strides[3]];
          To& target = destination[e * to.strides[1] + (index + j) * to.strides[3]];
          // Matching types are copied directly. Otherwise the value passes through the runtime's
          // load and store, for example a float32 slice going into a float16 cache.
          if constexpr (std::is_same_v<To, From>) {
            target = value;
          } else {
            runtime::storeElement(&target, runtime::loadElement(&value));
          }
        }
      }
    });
  });
}

}  // namespace

void updateKVCache(const MultiArray& keyTensor, const MultiArray& keySlice,
                   const MultiArray& valueTensor, const MultiArray& valueSlice,
                   std::int64_t insertAtIndex) {
  writeColumns(keyTensor, keySlice, insertAtIndex, "key cache");
  writeColumns(valueTensor, valueSlice, insertAtIndex, "value cache");
}

void updateAlignmentWeights(const MultiArray& alignmentTensor, const MultiArray& alignmentSlice,
                            std::int64_t insertAtIndex) {
  const auto& shape = alignmentTensor.shape();
  // Any rank other than 2 gives a width of -1, which fails the check below.
  const std::int64_t width = shape.size() == 2 ? shape[1] : -1;
  if (width < 0 || alignmentSlice.count() != width || insertAtIndex < 0 ||
      insertAtIndex >= shape[0]) {
    throwMismatch("alignment weights at position " + std::to_string(insertAtIndex));
  }
  for (std::int64_t w = 0; w < width; ++w) {
    // Uses flat row-major element positions, not strides, on both arrays: row 3 of a [448, 1500]
    // tensor begins at element 4500.
    alignmentTensor.setValue(insertAtIndex * width + w, alignmentSlice.value(w));
  }
}

}  // namespace hushscribe::whisper
