#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engines/runtime/data_type.h"
#include "engines/runtime/tensor_view.h"

namespace hushscribe::runtime {

// A multi-dimensional array of one element type: the currency of model inputs and outputs.
//
// A MultiArray is a reference: copies share the same elements, so an array handed to a model as
// an input or output backing and kept by the caller is one and the same storage. Shape, strides
// and type never change after creation. Element access by linear index walks the logical
// row-major order through the strides; the raw pointer gives the element at index 0.
class MultiArray {
 public:
  // Zero-filled, dense (row-major), 64-byte aligned storage owned by the array.
  // Throws RuntimeError(invalidArgument) for a negative dimension or an absurd size.
  MultiArray(const Shape& shape, DataType type);

  // An array over memory the caller provides. `strides` are in elements and must be
  // non-negative; `release` (may be empty) runs once when the last copy goes away.
  static MultiArray overMemory(void* data, Shape shape, DataType type, Strides strides,
                               std::function<void(void*)> release);

  const Shape& shape() const { return view_.shape; }
  const Strides& strides() const { return view_.strides; }
  std::int64_t count() const { return view_.count(); }
  DataType dataType() const { return view_.type; }
  // Hands out the elements for writing (see writeStamp).
  void* dataPointer() const {
    markWritable();
    return view_.data;
  }

  // Element at a row-major linear index, converted to/from double. Throws
  // RuntimeError(invalidArgument) when the index is outside [0, count).
  double value(std::int64_t linearIndex) const;
  void setValue(std::int64_t linearIndex, double value) const;

  // The array as the runtime's ops see it, for writing as well (see writeStamp).
  const TensorView& view() const {
    markWritable();
    return view_;
  }
  // The same, for reading only.
  const TensorView& readView() const { return view_; }

  // A number, unique in the process, that changes whenever the elements are handed out for
  // writing (dataPointer, view, setValue) or first made: while it holds, so do the contents,
  // unless a pointer taken earlier is written through. Arrays over caller memory have none, as
  // their owner may write them without asking.
  std::optional<std::uint64_t> writeStamp() const;

  // Whether both arrays hold the same storage (copies of one array).
  bool sharesStorageWith(const MultiArray& other) const { return storage_ == other.storage_; }

 private:
  MultiArray(TensorView view, std::shared_ptr<void> storage);
  void markWritable() const;

  TensorView view_;
  std::shared_ptr<void> storage_;
  // Shared by copies; null for arrays over caller memory.
  std::shared_ptr<std::atomic<std::uint64_t>> writeStamp_;
};

}  // namespace hushscribe::runtime
