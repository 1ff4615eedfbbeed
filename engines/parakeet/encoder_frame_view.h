#pragma once

#include <cstdint>

#include "engines/runtime/multi_array.h"

namespace hushscribe::parakeet {

// Read-only strided access to the frames of an encoder output laid out [1, H, T] or [1, T, H],
// without copying it.
class EncoderFrameView {
 public:
  // Throws ASRError::processingFailed when the array is no float32 [1, H, T] or [1, T, H] with
  // H = hiddenSize, when validLength exceeds T, or when there is no usable frame.
  EncoderFrameView(const runtime::MultiArray& encoderOutput, std::int64_t validLength,
                   std::int64_t hiddenSize);

  std::int64_t hiddenSize() const { return hiddenSize_; }
  std::int64_t count() const { return count_; }  // usable frames

  // Copies frame f into `destination` ([1, H, 1] float32) along its dimension 1.
  void copyFrame(std::int64_t frame, const runtime::MultiArray& destination) const;

 private:
  runtime::MultiArray array_;  // keeps the storage alive
  std::int64_t hiddenSize_;
  std::int64_t count_ = 0;
  std::int64_t timeStride_ = 0;
  std::int64_t hiddenStride_ = 0;
  std::int64_t timeBaseOffset_ = 0;
  const float* basePointer_ = nullptr;
};

// Copies `count` floats from every sourceStride-th element to every destinationStride-th one,
// as one block copy when both strides are 1.
void stridedFloatCopy(const float* source, std::int64_t sourceStride, float* destination,
                      std::int64_t destinationStride, std::int64_t count);

// Throws ASRError::processingFailed(label + " exceeds supported range") when the value does not
// fit in a signed 32-bit integer.
void requireInt32Range(std::int64_t value, const char* label);

// A number a model answered, as an int; throws ASRError::processingFailed naming `label` when it
// is not finite or does not fit in a signed 32-bit integer (where converting it would be
// undefined). Fractions are cut off as by static_cast.
int checkedInt32(double value, const char* label);

}  // namespace hushscribe::parakeet
