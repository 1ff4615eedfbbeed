#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "engines/whisper/audio_encoding.h"
#include "engines/whisper/audio_processor.h"
#include "engines/whisper/decoding_options.h"
#include "engines/whisper/decoding_progress.h"
#include "engines/whisper/feature_extracting.h"
#include "engines/whisper/progress_counter.h"
#include "engines/whisper/segment_seeker.h"
#include "engines/whisper/text_decoding.h"
#include "engines/whisper/transcription_result.h"

namespace hushscribe::whisper {

// Receives the segments of each finished window.
using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

// The engine's components one transcription runs on.
struct TranscribeComponents {
  std::shared_ptr<AudioProcessor> audioProcessor;
  std::shared_ptr<AudioEncoding> audioEncoder;
  std::shared_ptr<FeatureExtracting> featureExtractor;
  std::shared_ptr<const SegmentSeeking> segmentSeeker;
  std::shared_ptr<TextDecoding> textDecoder;
  std::shared_ptr<const WhisperTokenizerWrapper> tokenizer;
};

// One transcription of a sample array: walks it in windows of at most 30 s, decodes each window
// under rising temperatures until an attempt passes the quality checks, cuts it into segments and
// joins their text. Lives for one run.
class TranscribeTask {
 public:
  // `currentTimings` are the engine's (model loading times); the task fills in the rest of its
  // copy. `progress` counts the samples transcribed.
  TranscribeTask(const TranscriptionTimings& currentTimings,
                 std::shared_ptr<ProgressCounter> progress, TranscribeComponents components);

  void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
    segmentDiscoveryCallback_ = std::move(callback);
  }

  // Transcribes 16 kHz mono samples with the options (the defaults when absent). Throws
  // WhisperError::transcriptionFailed when a window yields no samples, features or embeddings,
  // decodingFailed when no attempt decodes, CancellationError when `stop` is asked for, and the
  // decoder's and runtime's errors unchanged.
  std::shared_ptr<TranscriptionResult> run(std::span<const float> audioArray,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const DecodingCallback& callback = {},
                                           const std::stop_token& stop = {});

  // Decodes one window at each temperature of the options in turn until an attempt needs no
  // fallback; the last attempt's result even when it does. Detects the language first when the
  // options ask for it, and keeps the first language found for the rest of the run.
  DecodingResult decodeWindowWithFallback(const runtime::MultiArray& encoded,
                                          DecodingInputs& decoderInputs,
                                          const DecodingOptions& options,
                                          const DecodingCallback& callback,
                                          const std::stop_token& stop = {});

  const TranscriptionTimings& timings() const { return timings_; }
  const std::optional<std::string>& detectedLanguage() const { return detectedLanguage_; }

 private:
  // Resets the inputs to the prompt after a window or an attempt.
  void resetDecoderInputs(DecodingInputs& decoderInputs) const;
  // The caller's callback, told which window it hears about, as long as this task lives.
  DecodingCallback windowCallback(const DecodingCallback& callback) const;
  void updateWindowId();

  TranscriptionTimings timings_;
  std::shared_ptr<ProgressCounter> progress_;
  TranscribeComponents components_;
  SegmentDiscoveryCallback segmentDiscoveryCallback_;
  std::optional<std::string> detectedLanguage_;
  std::int64_t prefilledCacheSize_ = 0;
  std::int64_t maxTokenContext_ = 224;
  // The window the decoder's progress callbacks speak of; they run on threads of their own and
  // reach it only while the task lives.
  std::shared_ptr<std::atomic<int>> windowId_ = std::make_shared<std::atomic<int>>(0);
};

// The result of a run: the text of the tokens below specialTokenBegin, spaces and tabs trimmed
// at both ends; the language, "en" when none was found; no seek time.
std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(
    const std::vector<TokenId>& tokens, std::vector<TranscriptionSegment> segments,
    const std::optional<std::string>& language, const TranscriptionTimings& timings,
    const WhisperTokenizerWrapper& tokenizer);

}  // namespace hushscribe::whisper
