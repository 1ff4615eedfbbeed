/*
 * Builds and rewinds the decoder's per-transcription arrays. The constructor allocates the caches
 * and masks once; reset rewrites only the cache length and the two masks, so decoding can start
 * again over the same storage while a prefilled prompt cache stays in place.
 */
#include "engines/whisper/decoding_inputs.h"

#include <algorithm>

namespace hushscribe::whisper {
namespace {

using runtime::DataType;
using runtime::MultiArray;

// Mask value for a hidden position; 0 marks a visible one.
constexpr double kHiddenPosition = -10000;

// Sets every element through its flat index.
MultiArray filled(const runtime::Shape& shape, DataType type, double value) {
  MultiArray array(shape, type);
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
  return array;
}

}  // namespace

DecodingInputs::DecodingInputs(std::vector<TokenId> prompt, std::int64_t embedDim,
                               std::int64_t maxSequenceLength, std::int64_t windowSize)
    : initialPrompt(std::move(prompt)),
      inputIds({1}, DataType::int32),
      cacheLength({1}, DataType::int32),
      keyCache({1, embedDim, 1, maxSequenceLength}, DataType::float16),
      valueCache({1, embedDim, 1, maxSequenceLength}, DataType::float16),
      alignmentWeights({maxSequenceLength, windowSize}, DataType::float16),
      kvCacheUpdateMask({1, maxSequenceLength}, DataType::int32),
      decoderKeyPaddingMask(filled({1, maxSequenceLength}, DataType::float16, kHiddenPosition)),
      prefillKeyCache({1, embedDim, 1, maxSequenceLength}, DataType::float16),
      prefillValueCache({1, embedDim, 1, maxSequenceLength}, DataType::float16) {
  kvCacheUpdateMask.setValue(0, 1);
  decoderKeyPaddingMask.setValue(0, 0);
}

// Example: with prefilledCacheSize 3, maxTokenContext 224 and S 448, positions 0 to 3 become
// visible, position 3 is the one written next, and 4 to 223 are hidden. Positions from 224 on keep
// whatever mask values they already held.
void DecodingInputs::reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) {
  const std::int64_t end = std::min(maxTokenContext, maxSequenceLength());
  cacheLength.setValue(0, static_cast<double>(prefilledCacheSize));
  for (std::int64_t position = 0; position < end; ++position) {
    decoderKeyPaddingMask.setValue(position, position <= prefilledCacheSize ? 0 : kHiddenPosition);
    kvCacheUpdateMask.setValue(position, position == prefilledCacheSize ? 1 : 0);
  }
}

}  // namespace hushscribe::whisper
