#pragma once

#include <cstdint>
#include <vector>

#include "engines/runtime/multi_array.h"
#include "engines/whisper/special_tokens.h"

namespace hushscribe::whisper {

// The decoder model's inputs for one transcription, changed in place from step to step. The
// caches hold E = kvCacheEmbedDim rows of S = kvCacheMaxSequenceLength positions; the first
// positions may hold the prompt's prefilled cache, which survives every reset. Not copyable: its
// arrays are the one storage the decoder writes into.
struct DecodingInputs {
  // Arrays of the shapes below with their starting values: nothing cached, position 0 the only
  // visible and the one written next.
  DecodingInputs(std::vector<TokenId> initialPrompt, std::int64_t embedDim,
                 std::int64_t maxSequenceLength, std::int64_t windowSize);
  DecodingInputs(DecodingInputs&&) = default;
  DecodingInputs& operator=(DecodingInputs&&) = default;

  std::vector<TokenId> initialPrompt;
  runtime::MultiArray inputIds;               // [1] int32: the token fed at this step
  runtime::MultiArray cacheLength;            // [1] int32: positions already filled
  runtime::MultiArray keyCache;               // [1, E, 1, S] float16
  runtime::MultiArray valueCache;             // [1, E, 1, S] float16
  runtime::MultiArray alignmentWeights;       // [S, W] float16
  runtime::MultiArray kvCacheUpdateMask;      // [1, S] int32: 1 at the position written next
  runtime::MultiArray decoderKeyPaddingMask;  // [1, S] float16: 0 visible, -10000 hidden
  runtime::MultiArray prefillKeyCache;        // [1, E, 1, S] float16, or the prefill's output
  runtime::MultiArray prefillValueCache;      // likewise

  std::int64_t embedDim() const { return keyCache.shape()[1]; }
  std::int64_t maxSequenceLength() const { return keyCache.shape()[3]; }

  // Back to the state right after a prefill of `prefilledCacheSize` positions, for a context of
  // `maxTokenContext` positions: positions up to the prefill visible, the next one written
  // next. The cache contents stay; later positions are hidden and overwritten as decoding goes.
  void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext);
};

}  // namespace hushscribe::whisper
