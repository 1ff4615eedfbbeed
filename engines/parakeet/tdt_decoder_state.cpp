/*
 * Creates the prediction network's recurrent arrays and clears them; reset zero-fills both arrays
 * in place, so every copy sharing them sees the zeros, and drops token history and position.
 */
#include "engines/parakeet/tdt_decoder_state.h"

#include <cstring>

namespace hushscribe::parakeet {

TdtDecoderState::TdtDecoderState(int layers)
    : hiddenState({layers, 1, hiddenSize}, runtime::DataType::float32),
      cellState({layers, 1, hiddenSize}, runtime::DataType::float32) {}

void TdtDecoderState::reset() {
  zeroFill(hiddenState);
  zeroFill(cellState);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

void zeroFill(const runtime::MultiArray& array) {
  // All-zero bytes read as zero for float32 and int32 alike, so one memset clears a densely packed
  // array.
  if (array.strides() == runtime::contiguousStrides(array.shape())) {
    std::memset(array.dataPointer(), 0,
                static_cast<std::size_t>(array.count()) * runtime::elementSize(array.dataType()));
    return;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0);
}

}  // namespace hushscribe::parakeet
