#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "engines/whisper/decoding_options.h"
#include "engines/whisper/decoding_result.h"
#include "engines/whisper/transcription_result.h"
#include "engines/whisper/whisper_tokenizer_wrapper.h"

namespace hushscribe::whisper {

// Where the next window starts, and the segments of the window just decoded.
struct SeekPoint {
  int seek = 0;                                               // sample index
  std::optional<std::vector<TranscriptionSegment>> segments;  // absent: skipped as silence
};

// Cuts a window's tokens into segments at its timestamp pairs and says where the next window
// starts. An engine component a configuration may replace.
class SegmentSeeking {
 public:
  virtual ~SegmentSeeking() = default;

  // The window starts at sample `currentSeek` and covers `segmentSize` samples; its segments are
  // numbered from `allSegmentsCount`. Timestamp tokens are those from `timeToken` on, one per
  // 0.02 s; segment texts leave out ids from `specialToken` on when the options skip special
  // tokens. The new seek always lies after currentSeek.
  virtual SeekPoint findSeekPointAndSegments(const DecodingResult& result,
                                             const DecodingOptions& options, int allSegmentsCount,
                                             int currentSeek, int segmentSize, int sampleRate,
                                             TokenId timeToken, TokenId specialToken,
                                             const WhisperTokenizerWrapper& tokenizer) const = 0;
};

// The engine's own segment seeker; holds no state.
class SegmentSeeker : public SegmentSeeking {
 public:
  // A window judged silent (no-speech probability above its threshold, unless the average
  // log-probability is above its own) gives no segments and moves seek one window on. A window
  // whose timestamps would not move seek past its own start (it ends in "<|0.00|><|0.00|>")
  // moves seek one window on as well, so that no window is decoded twice.
  SeekPoint findSeekPointAndSegments(const DecodingResult& result, const DecodingOptions& options,
                                     int allSegmentsCount, int currentSeek, int segmentSize,
                                     int sampleRate, TokenId timeToken, TokenId specialToken,
                                     const WhisperTokenizerWrapper& tokenizer) const override;
};

}  // namespace hushscribe::whisper
