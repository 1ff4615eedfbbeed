#pragma once

#include <cstdint>

#include "engines/runtime/multi_array.h"

namespace hushscribe::whisper {

// Writes `keySlice` and `valueSlice` ([1, E, 1, L]) into positions insertAtIndex ..<
// insertAtIndex + L of `keyTensor` and `valueTensor` ([1, E, 1, S]), all through their strides.
// Throws WhisperError::decodingFailed when the shapes do not fit.
void updateKVCache(const runtime::MultiArray& keyTensor, const runtime::MultiArray& keySlice,
                   const runtime::MultiArray& valueTensor, const runtime::MultiArray& valueSlice,
                   std::int64_t insertAtIndex);

// Writes the W values of `alignmentSlice` into row insertAtIndex of `alignmentTensor` ([S, W]).
void updateAlignmentWeights(const runtime::MultiArray& alignmentTensor,
                            const runtime::MultiArray& alignmentSlice, std::int64_t insertAtIndex);

}  // namespace hushscribe::whisper
