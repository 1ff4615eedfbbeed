#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "engines/runtime/multi_array.h"

namespace hushscribe::whisper {

// Turns a window's log-mel features into the embeddings the text decoder attends to. An engine
// component a configuration may replace.
class AudioEncoding {
 public:
  virtual ~AudioEncoding() = default;

  // The width of one embedding; nothing when unknown.
  virtual std::optional<std::int64_t> embedSize() const = 0;
  // The number of embeddings per window; nothing when unknown.
  virtual std::optional<std::int64_t> sequenceLength() const = 0;

  // The embeddings, shape [1, embedSize, 1, sequenceLength]; nothing when the model made none.
  // Throws WhisperError, CancellationError or the runtime's errors.
  virtual std::optional<runtime::MultiArray> encodeFeatures(
      const runtime::MultiArray& features, const std::stop_token& stop = {}) const = 0;
};

}  // namespace hushscribe::whisper
