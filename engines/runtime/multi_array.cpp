/*
 * Builds MultiArrays either over zero-filled, 64-byte-aligned storage it allocates itself or over
 * caller memory it checks and wraps, and gives bounds-checked element access by linear index.
 * Every shape is checked against a limit of 2^40 before sizes are multiplied, so the arithmetic
 * cannot overflow. A process-wide atomic counter hands out write stamps. Owned arrays get a fresh
 * stamp when made and again each time their elements are handed out for writing. Arrays over
 * caller memory carry no stamp.
 */
#include "engines/runtime/multi_array.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engines/runtime/element_access.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {
namespace {

// Both the alignment and the rounding unit for owned storage, since std::aligned_alloc expects a
// size that is a multiple of the alignment.
constexpr std::size_t kAlignment = 64;
// No single array of ours comes near this; it keeps size arithmetic far from overflow.
constexpr std::int64_t kMaximumBytes = std::int64_t{1} << 40;

// Multiplies the dimensions in order and refuses any product that would pass kMaximumBytes before
// making it. An empty shape gives 1 and any zero dimension gives 0. For example, [1024, 1024,
// 1024, 1024] reaches exactly 2^40 and passes, while a fifth 1024 is refused because 2^40 exceeds
// 2^40 / 1024.
std::int64_t checkedElementCount(const Shape& shape) {
  std::int64_t count = 1;
  for (auto d : shape) {
    if (d < 0) {
      throw RuntimeError(RuntimeError::Kind::invalidArgument,
                         "Array shape " + describeShape(shape) + " has a negative dimension");
    }
    // A zero dimension skips the test, which would otherwise divide by it.
    if (d > 0 && count > kMaximumBytes / d) {
      throw RuntimeError(RuntimeError::Kind::invalidArgument,
                         "Array shape " + describeShape(shape) + " is too large");
    }
    count *= d;
  }
  return count;
}

// Weight storage types live in model files only; an array of them could be handed to any op.
void checkArrayType(DataType type) {
  if (!isArrayType(type)) {
    throw RuntimeError(RuntimeError::Kind::invalidArgument,
                       "Arrays cannot hold " + dataTypeName(type) + " elements");
  }
}

void checkIndex(std::int64_t index, std::int64_t count) {
  if (index < 0 || index >= count) {
    throw RuntimeError(RuntimeError::Kind::invalidArgument,
                       "Element index " + std::to_string(index) + " is outside an array of " +
                           std::to_string(count) + " elements");
  }
}

// Last stamp issued in the process. fetch_add makes stamps distinct across threads, and the first
// one handed out is 1.
std::atomic<std::uint64_t> gLastWriteStamp{0};

std::uint64_t newWriteStamp() { return gLastWriteStamp.fetch_add(1) + 1; }

}  // namespace

// The stamp is drawn before any check, so a refused shape still uses up a number.
MultiArray::MultiArray(const Shape& shape, DataType type)
    : writeStamp_(std::make_shared<std::atomic<std::uint64_t>>(newWriteStamp())) {
  checkArrayType(type);
  const std::int64_t count = checkedElementCount(shape);
  // The element count is below 2^40 here, but multiplying by the element size can pass it, so the
  // byte size is limited separately.
  const auto bytes = static_cast<std::size_t>(count) * elementSize(type);
  if (bytes > static_cast<std::size_t>(kMaximumBytes)) {
    throw RuntimeError(RuntimeError::Kind::invalidArgument,
                       "Array shape " + describeShape(shape) + " is too large");
  }
  // Rounds up to whole 64-byte blocks, e.g. 100 bytes becomes 128. An empty array still gets one
  // block, so the pointer is a real allocation.
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded);
  if (memory == nullptr) throw std::bad_alloc();
  // Zeroes the whole block, padding included, not just the element bytes.
  std::memset(memory, 0, rounded == 0 ? kAlignment : rounded);
  // std::free pairs with aligned_alloc, and every copy of the array shares this one owner.
  storage_ = std::shared_ptr<void>(memory, std::free);
  view_ = contiguousView(type, shape, memory);
}

MultiArray::MultiArray(TensorView view, std::shared_ptr<void> storage)
    : view_(std::move(view)), storage_(std::move(storage)) {}

// The private constructor leaves writeStamp_ null, so arrays made here report no stamp and
// markWritable does nothing for them.
MultiArray MultiArray::overMemory(void* data, Shape shape, DataType type, Strides strides,
                                  std::function<void(void*)> release) {
  // Take ownership first, so that `release` runs even when the description is refused.
  std::shared_ptr<void> storage(data, [release = std::move(release)](void* memory) {
    // With an empty release function, the array never frees the memory.
    if (release) release(memory);
  });
  if (data == nullptr) {
    throw RuntimeError(RuntimeError::Kind::invalidArgument, "Array memory is null");
  }
  checkArrayType(type);
  if (strides.size() != shape.size()) {
    throw RuntimeError(
        RuntimeError::Kind::invalidArgument,
        "Array strides " + describeShape(strides) + " do not match shape " + describeShape(shape));
  }
  // The result is discarded; the call only refuses negative or oversized shapes.
  checkedElementCount(shape);
  for (auto s : strides) {
    if (s < 0) {
      throw RuntimeError(RuntimeError::Kind::invalidArgument,
                         "Array strides " + describeShape(strides) + " must not be negative");
    }
  }
  // Strides stay in elements; only the data pointer is stored as bytes.
  TensorView view{type, std::move(shape), std::move(strides), static_cast<std::byte*>(data)};
  return MultiArray(std::move(view), std::move(storage));
}

// Maps the row-major index through the strides to an element offset, then reads that element as a
// double.
double MultiArray::value(std::int64_t linearIndex) const {
  checkIndex(linearIndex, count());
  return loadAsDouble(view_.type, view_.data, view_.offsetOfLinearIndex(linearIndex));
}

void MultiArray::setValue(std::int64_t linearIndex, double value) const {
  checkIndex(linearIndex, count());
  // The stamp changes before the store, so anyone comparing stamps sees the contents as possibly
  // changed.
  markWritable();
  storeFromDouble(view_.type, view_.data, view_.offsetOfLinearIndex(linearIndex), value);
}

void MultiArray::markWritable() const {
  if (writeStamp_) writeStamp_->store(newWriteStamp());
}

std::optional<std::uint64_t> MultiArray::writeStamp() const {
  if (!writeStamp_) return std::nullopt;
  return writeStamp_->load();
}

}  // namespace hushscribe::runtime
