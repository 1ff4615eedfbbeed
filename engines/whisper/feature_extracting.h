#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "engines/runtime/multi_array.h"

namespace hushscribe::whisper {

// Samples in one window when the feature extractor does not say: 30 s at 16 kHz.
inline constexpr std::int64_t kDefaultWindowSamples = 480000;

// Turns one window of samples into log-mel features. An engine component a configuration may
// replace.
class FeatureExtracting {
 public:
  virtual ~FeatureExtracting() = default;

  // The number of mel bands of the features; nothing when unknown.
  virtual std::optional<std::int64_t> melCount() const = 0;
  // The samples of one window; nothing when unknown (see kDefaultWindowSamples).
  virtual std::optional<std::int64_t> windowSamples() const = 0;

  // The features of one window as made by AudioProcessor::padOrTrim; nothing when the model
  // made none. Throws WhisperError, CancellationError or the runtime's errors.
  virtual std::optional<runtime::MultiArray> logMelSpectrogram(
      const runtime::MultiArray& audio, const std::stop_token& stop = {}) const = 0;
};

}  // namespace hushscribe::whisper
