/*
 * Reads single frames from an encoder output array without copying the whole array. The
 * constructor checks the shape, batch, hidden size, length and element type once, then records the
 * strides and base pointer. copyFrame then copies one frame's hidden values into a per-frame
 * array. The int32 helpers reject values that do not fit in 32 bits.
 */
#include "engines/parakeet/encoder_frame_view.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engines/parakeet/asr_error.h"

namespace hushscribe::parakeet {

EncoderFrameView::EncoderFrameView(const runtime::MultiArray& encoderOutput,
                                   std::int64_t validLength, std::int64_t hiddenSize)
    : array_(encoderOutput), hiddenSize_(hiddenSize) {
  const auto& shape = encoderOutput.shape();
  const auto described = runtime::describeShape(shape);
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid encoder output shape: " + described);
  }
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + described);
  std::size_t hiddenAxis = 0;
  // Axis 1 is tried first, so when T equals H the array is read as [1, H, T]; the time axis is
  // whichever of 1 and 2 remains.
  if (shape[1] == hiddenSize) {
    hiddenAxis = 1;
  } else if (shape[2] == hiddenSize) {
    hiddenAxis = 2;
  } else {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + described + ", expected " +
                                     std::to_string(hiddenSize));
  }
  const std::size_t timeAxis = 3 - hiddenAxis;
  // The length comes from the model: more frames than it produced would be read past its array.
  if (validLength > shape[timeAxis]) {
    throw ASRError::processingFailed("Encoder length " + std::to_string(validLength) +
                                     " exceeds the " + std::to_string(shape[timeAxis]) +
                                     " frames of the encoder output");
  }
  count_ = validLength;
  // Also rejects a zero or negative validLength, since count_ takes it unchanged.
  if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
  if (encoderOutput.dataType() != runtime::DataType::float32) {
    throw ASRError::processingFailed("Unsupported encoder output type: " +
                                     runtime::dataTypeName(encoderOutput.dataType()));
  }
  timeStride_ = encoderOutput.strides()[timeAxis];
  hiddenStride_ = encoderOutput.strides()[hiddenAxis];
  timeBaseOffset_ = timeStride_ < 0 ? timeStride_ * (shape[timeAxis] - 1) : 0;
  basePointer_ = static_cast<const float*>(encoderOutput.dataPointer());
}

void EncoderFrameView::copyFrame(std::int64_t frame, const runtime::MultiArray& destination) const {
  if (frame < 0 || frame >= count_) {
    throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(frame));
  }
  // A zero hidden stride would copy the same value H times.
  if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  requireInt32Range(hiddenSize_, "Hidden size");
  requireInt32Range(hiddenStride_, "Hidden stride");
  // at(1) throws std::out_of_range when the destination has fewer than two dimensions.
  const auto destinationStride = destination.strides().at(1);
  requireInt32Range(destinationStride, "Destination stride");
  const float* source = basePointer_ + timeBaseOffset_ + frame * timeStride_;
  stridedFloatCopy(source, hiddenStride_, static_cast<float*>(destination.dataPointer()),
                   destinationStride, hiddenSize_);
}

void requireInt32Range(std::int64_t value, const char* label) {
  if (value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    throw ASRError::processingFailed(std::string(label) + " exceeds supported range");
  }
}

int checkedInt32(double value, const char* label) {
  // Written as a negated range test so that NaN, which fails every comparison, is rejected along
  // with infinities; 3.9 gives 3 and -3.9 gives -3.
  if (!(value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max())) {
    throw ASRError::processingFailed(std::string(label) + " is not a whole number in range");
  }
  return static_cast<int>(value);
}

void stridedFloatCopy(const float* source, std::int64_t sourceStride, float* destination,
                      std::int64_t destinationStride, std::int64_t count) {
  // When both sides are contiguous the copy is one memcpy; otherwise the loop follows any stride,
  // negative ones included.
  if (sourceStride == 1 && destinationStride == 1) {
    std::memcpy(destination, source, static_cast<std::size_t>(count) * sizeof(float));
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    destination[i * destinationStride] = source[i * sourceStride];
  }
}

}  // namespace hushscribe::parakeet
