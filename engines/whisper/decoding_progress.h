#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/whisper/special_tokens.h"
#include "engines/whisper/transcription_timings.h"

namespace hushscribe::whisper {

// How far the decoding of a window has got, handed to the caller's progress callback.
struct TranscriptionProgress {
  TranscriptionTimings timings;
  std::string text;
  std::vector<TokenId> tokens;
  std::optional<float> temperature;
  std::optional<float> avgLogprob;
  std::optional<float> compressionRatio;
  int windowId = 0;
};

// Called with the progress after each decoder step, on a thread of its own. Answering false asks
// the window's decoding to stop; nothing (or true) lets it go on.
using DecodingCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

}  // namespace hushscribe::whisper
