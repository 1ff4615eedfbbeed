/*
 * Runs one transcription of a sample array, one window at a time. For each clip range, a window
 * starting at `seek` is brought to the feature extractor's window length, turned into log-mel
 * features, encoded, and decoded under rising temperatures by `decodeWindowWithFallback`. The
 * segment seeker then returns the next `seek` and the window's segments. Every stage adds its time
 * to `timings_` and advances `progress_` in samples. The decoder inputs go back to the prefilled
 * prompt after each window and each rejected attempt. `windowId_` tells the decoder's callbacks
 * which window they report on.
 */
#include "engines/whisper/transcribe_task.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "engines/whisper/cancellation_error.h"
#include "engines/whisper/seek_clips.h"
#include "engines/whisper/token_sampler.h"
#include "engines/whisper/whisper_error.h"
#include "engines/whisper/whisper_logging.h"

namespace hushscribe::whisper {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time on the monotonic clock, as fractional seconds.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs one step of a window, adding its time and one run to the totals.
template <typename Step>
auto timed(double& seconds, double& runs, Step step) {
  const auto start = Clock::now();
  // If the step throws, neither its time nor the run is counted.
  auto output = step();
  seconds += secondsSince(start);
  runs += 1;
  return output;
}

// Checked between a window's stages, so a request made during one stage stops the run before the
// next stage starts.
void stopIfAsked(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

WhisperError transcriptionFailed(const std::string& message) {
  return {WhisperError::Case::transcriptionFailed, message};
}

// "[a, b, c]", for the log.
template <typename Range, typename Format>
std::string listed(const Range& items, Format format) {
  // A separator is added once `text` holds more than the opening bracket.
  std::string text = "[";
  for (const auto& item : items) {
    if (text.size() > 1) text.append(", ");
    text.append(format(item));
  }
  text.append("]");
  return text;
}

// The token texts of a prompt, for the log.
std::string promptTexts(const std::vector<TokenId>& prompt,
                        const WhisperTokenizerWrapper& tokenizer) {
  return listed(prompt, [&](TokenId token) {
    // A token the tokenizer cannot name is logged as empty quotes.
    return fmt::format("\"{}\"", tokenizer.convertIdToToken(token).value_or(""));
  });
}

// The samples of one window; empty when the window does not start inside them.
std::span<const float> windowSamples(std::span<const float> audio, int seek, int segmentSize) {
  const auto count = static_cast<int>(audio.size());
  // `subspan` is given `segmentSize` unchecked against the end; `run` caps it at `sampleCount -
  // seek`. For example, 480000 samples, seek 400000 and a 480000-sample window give 80000.
  if (seek < 0 || seek >= count || segmentSize <= 0) return {};
  return audio.subspan(static_cast<std::size_t>(seek), static_cast<std::size_t>(segmentSize));
}

// What a window's decoding spent, added to the run's.
void addDecodingTimings(TranscriptionTimings& run, const TranscriptionTimings& window) {
  // The earliest first-token time is kept; every other field is summed across windows.
  run.firstTokenTime = std::min(run.firstTokenTime, window.firstTokenTime);
  run.decodingPredictions += window.decodingPredictions;
  run.decodingFiltering += window.decodingFiltering;
  run.decodingSampling += window.decodingSampling;
  run.decodingKvCaching += window.decodingKvCaching;
  run.decodingNonPrediction += window.decodingNonPrediction;
  run.totalDecodingLoops += window.totalDecodingLoops;
  run.totalKVUpdateRuns += window.totalKVUpdateRuns;
}

}  // namespace

TranscribeTask::TranscribeTask(const TranscriptionTimings& currentTimings,
                               std::shared_ptr<ProgressCounter> progress,
                               TranscribeComponents components)
    : timings_(currentTimings), progress_(std::move(progress)), components_(std::move(components)) {
  // Only the tokenizer is checked here; `run` dereferences the other components, so they must be
  // set before it is called.
  if (!components_.tokenizer) {
    throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  }
}

std::shared_ptr<TranscriptionResult> TranscribeTask::run(
    std::span<const float> audioArray, const std::optional<DecodingOptions>& decodeOptions,
    const DecodingCallback& callback, const std::stop_token& stop) {
  // The earlier start wins, so a start already present in the engine's timings is kept.
  timings_.pipelineStart = std::min(timings_.pipelineStart, absoluteTimeNow());
  Logging::debug("Starting pipeline at: {:%Y-%m-%d %H:%M:%S}", std::chrono::system_clock::now());

  DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
  // The caller's `verbose` is always replaced by whether logging is on.
  options.verbose = Logging::logLevel() != Logging::LogLevel::none;
  const auto sampleCount = static_cast<int>(audioArray.size());
  const double clipStart =
      options.clipTimestamps.empty() ? 0.0 : double{options.clipTimestamps.front()};
  // Audio before the first clip timestamp is not counted. For example, 32000 samples at 16 kHz
  // with clip timestamps {0.5} give 2.0 - 0.5 = 1.5 s.
  timings_.inputAudioSeconds = static_cast<double>(sampleCount) / kSampleRate - clipStart;

  std::vector<TranscriptionSegment> allSegments;
  std::vector<TokenId> allTokens;
  detectedLanguage_.reset();
  auto& decoder = *components_.textDecoder;
  const auto& tokenizer = *components_.tokenizer;
  const auto& specialTokens = tokenizer.specialTokens();

  auto started = Clock::now();
  DecodingInputs decoderInputs = decoder.makeDecoderInputs({specialTokens.startOfTranscriptToken});
  timings_.decodingInit = secondsSince(started);
  Logging::debug("Decoder init time: {}", timings_.decodingInit);
  if (options.usePrefillPrompt) {
    started = Clock::now();
    decoder.applyPromptPrefill(decoderInputs, options, stop);
    timings_.prefill = secondsSince(started);
    Logging::debug("Prefill time: {}", timings_.prefill);
    Logging::debug("Prefill prompt: {}", promptTexts(decoderInputs.initialPrompt, tokenizer));
  }
  // The cache length after the optional prefill is the point `resetDecoderInputs` returns to.
  prefilledCacheSize_ = static_cast<std::int64_t>(decoderInputs.cacheLength.value(0));
  // Without caller options this is `kMaxTokenContext`, not the default options' `sampleLength`.
  maxTokenContext_ = decodeOptions ? decodeOptions->sampleLength : kMaxTokenContext;

  const auto clips = seekClipRanges(sampleCount, options.clipTimestamps);
  Logging::debug("Decoding seek clips: {}", listed(clips, [](const auto& clip) {
                   return fmt::format("({}, {})", clip.first, clip.second);
                 }));
  std::int64_t totalUnits = 0;
  for (const auto& [start, end] : clips) totalUnits += end - start;
  // Progress is measured in samples: the sum of the clip lengths.
  progress_->setTotalUnitCount(totalUnits);

  // Converts the clip time from seconds to samples. A clip stops taking windows once fewer than
  // this many samples remain. For example, 1.0 s at 16 kHz is 16000, so a clip ending at 100000
  // stops once seek reaches 84000.
  const int windowPadding = static_cast<int>(options.windowClipTime * kSampleRate);
  const int windowLength = static_cast<int>(
      components_.featureExtractor->windowSamples().value_or(kDefaultWindowSamples));
  const auto loopStart = Clock::now();
  for (const auto& [clipStart, clipEnd] : clips) {
    int seek = clipStart;
    // Progress already completed before this clip, to which this clip's advance is added.
    const std::int64_t base = progress_->completedUnitCount();
    while (seek < clipEnd - windowPadding) {
      const float timeOffset = static_cast<float>(seek) / kSampleRate;
      // Example: windowLength 480000, 500000 samples, clip (0, 500000), seek 400000 gives
      // min(480000, 100000, 100000) = 100000.
      const int segmentSize = std::min({windowLength, sampleCount - seek, clipEnd - seek});
      Logging::debug("Decoding Seek: {} ({:.2f}s)", seek, timeOffset);
      Logging::debug("Decoding Window Size: {} ({:.2f}s)", segmentSize,
                     static_cast<double>(segmentSize) / kSampleRate);

      const auto samples = timed(timings_.audioProcessing, timings_.totalAudioProcessingRuns, [&] {
        // The audio processor brings the (possibly shorter) window to `windowLength` samples, so
        // the feature extractor always gets a full window.
        return components_.audioProcessor->padOrTrim(windowSamples(audioArray, seek, segmentSize),
                                                     0, windowLength);
      });
      if (!samples) throw transcriptionFailed("Audio samples are nil");
      stopIfAsked(stop);
      const auto mel = timed(timings_.logmels, timings_.totalLogmelRuns, [&] {
        return components_.featureExtractor->logMelSpectrogram(*samples, stop);
      });
      if (!mel) throw transcriptionFailed("Mel output is nil");
      stopIfAsked(stop);
      const auto encoded = timed(timings_.encoding, timings_.totalEncodingRuns, [&] {
        return components_.audioEncoder->encodeFeatures(*mel, stop);
      });
      if (!encoded) throw transcriptionFailed("Encoder output is nil");

      Logging::info("Decoding {:.2f}s - {:.2f}s", timeOffset,
                    static_cast<double>(seek + segmentSize) / kSampleRate);
      stopIfAsked(stop);
      // The caller's callback is wrapped so that every progress report carries the current window
      // number.
      const auto result = decodeWindowWithFallback(*encoded, decoderInputs, options,
                                                   windowCallback(callback), stop);

      started = Clock::now();
      // The seeker gets the running segment count for numbering and returns the next seek. The
      // loop ends only once that seek reaches `clipEnd - windowPadding`.
      auto seekPoint = components_.segmentSeeker->findSeekPointAndSegments(
          result, options, static_cast<int>(allSegments.size()), seek, segmentSize, kSampleRate,
          specialTokens.timeTokenBegin, specialTokens.specialTokenBegin, tokenizer);
      seek = seekPoint.seek;
      auto segments = std::move(seekPoint.segments).value_or(std::vector<TranscriptionSegment>{});
      if (options.verbose) {
        Logging::debug("Segments for window:");
        for (const auto& segment : segments) {
          Logging::debug("[{:.2f} --> {:.2f}] {}", segment.start, segment.end, segment.text);
        }
      }
      // The discovery callback sees the segments before they are moved into `allSegments`.
      if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(segments);
      for (auto& segment : segments) {
        // `allTokens` gathers every segment's tokens for the final text.
        allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
        allSegments.push_back(std::move(segment));
      }
      timings_.decodingWindowing += secondsSince(started);
      timings_.totalDecodingWindows += 1;
      // Stored after the window, so during window n (counting from 0) callbacks read n.
      windowId_->store(static_cast<int>(timings_.totalDecodingWindows));

      // The next window starts again from the prefilled prompt.
      resetDecoderInputs(decoderInputs);
      // The seek can jump past the clip's end, so it is capped. For example, clip (0, 100000) with
      // a returned seek of 480000 counts 100000.
      progress_->setCompletedUnitCount(base + (std::min(seek, clipEnd) - clipStart));
    }
  }
  // Also covers the tail shorter than `windowPadding` that no window took.
  progress_->setCompletedUnitCount(progress_->totalUnitCount());
  timings_.decodingLoop = secondsSince(loopStart);
  timings_.fullPipeline = absoluteTimeNow() - timings_.pipelineStart;
  // With no language detected or decoded, the result says "en".
  return finalizeTranscriptionResult(allTokens, std::move(allSegments), detectedLanguage_, timings_,
                                     tokenizer);
}

DecodingResult TranscribeTask::decodeWindowWithFallback(const runtime::MultiArray& encoded,
                                                        DecodingInputs& decoderInputs,
                                                        const DecodingOptions& options,
                                                        const DecodingCallback& callback,
                                                        const std::stop_token& stop) {
  auto& decoder = *components_.textDecoder;
  const auto& tokenizer = *components_.tokenizer;
  std::vector<float> temperatures;
  // There are `temperatureFallbackCount + 1` temperatures. For example, 0 with an increment of 0.2
  // and a count of 5 gives 0, 0.2, 0.4, 0.6, 0.8 and 1.0.
  for (int i = 0; i <= options.temperatureFallbackCount; ++i) {
    temperatures.push_back(options.temperature +
                           options.temperatureIncrementOnFallback * static_cast<float>(i));
  }
  Logging::debug("Decoding with temperatures {}",
                 listed(temperatures, [](float t) { return fmt::format("{}", t); }));

  DecodingOptions currentOptions = options;
  std::optional<DecodingResult> result;
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const float temperature = temperatures[i];
    Logging::info("Decoding Temperature: {}", temperature);
    const auto attemptStart = Clock::now();
    // The sampler is built before this attempt's language detection, so its options are the ones
    // left by the previous attempt.
    GreedyTokenSampler sampler(temperature, tokenizer.specialTokens().endToken, currentOptions);

    // Asked of the caller's options, so every attempt of every window detects afresh.
    if (decoder.isModelMultilingual() && !options.language && options.detectLanguage) {
      std::optional<DecodingResult> detection;
      // Cancellation passes through. Any other detection error is only logged and leaves the
      // language unset for this attempt.
      try {
        detection = decoder.detectLanguage(encoded, decoderInputs, sampler, currentOptions,
                                           temperature, stop);
      } catch (const CancellationError&) {
        throw;
      } catch (const std::exception& error) {
        Logging::debug("Language detection failed: {}", error.what());
      }
      // A failed detection clears a language that an earlier attempt had set.
      currentOptions.language =
          detection ? std::optional<std::string>(detection->language) : std::nullopt;
      // The first language found is kept for the whole run.
      if (!detectedLanguage_) detectedLanguage_ = currentOptions.language;
      // Only prediction and sampling times are taken from detection.
      if (detection && detection->timings) {
        timings_.decodingPredictions += detection->timings->decodingPredictions;
        timings_.decodingSampling += detection->timings->decodingSampling;
      }
      if (options.usePrefillPrompt) {
        // The prompt is rebuilt from the options that now carry the detected language.
        decoder.applyPromptPrefill(decoderInputs, currentOptions, stop);
        Logging::debug("Prefill prompt updated to: {}",
                       promptTexts(decoderInputs.initialPrompt, tokenizer));
      }
    }

    result = decoder.decodeWindow(encoded, decoderInputs, sampler, currentOptions, callback, stop);
    // The decoded language counts only if no language has been recorded yet.
    if (!detectedLanguage_) detectedLanguage_ = result->language;
    if (result->timings) addDecodingTimings(timings_, *result->timings);

    // A result with no fallback information is accepted. The last attempt still records fallback
    // time and resets the inputs when it needs a fallback, but its result is returned.
    if (!result->fallback || !result->fallback->needsFallback) break;
    timings_.decodingFallback += secondsSince(attemptStart);
    timings_.totalDecodingFallbacks += 1;
    resetDecoderInputs(decoderInputs);
    Logging::info("Fallback #{} ({})", i + 1, result->fallback->fallbackReason);
  }
  // Only reached with no attempts, for example when `temperatureFallbackCount` is -1.
  if (!result) throw WhisperError(WhisperError::Case::decodingFailed, "Decoding failed");
  return std::move(*result);
}

void TranscribeTask::resetDecoderInputs(DecodingInputs& decoderInputs) const {
  // Cuts the cache back to the prompt's length and restores the token limit read in `run`.
  decoderInputs.reset(prefilledCacheSize_, maxTokenContext_);
}

DecodingCallback TranscribeTask::windowCallback(const DecodingCallback& callback) const {
  // An empty callback stays empty, so the decoder sees none.
  if (!callback) return {};
  // The weak pointer lets a callback that outlives the task return nullopt without touching the
  // counter.
  return [callback, windowId = std::weak_ptr(windowId_)](
             const TranscriptionProgress& progress) -> std::optional<bool> {
    const auto id = windowId.lock();
    if (!id) return std::nullopt;
    TranscriptionProgress numbered = progress;
    numbered.windowId = id->load();
    return callback(numbered);
  };
}

std::shared_ptr<TranscriptionResult> finalizeTranscriptionResult(
    const std::vector<TokenId>& tokens, std::vector<TranscriptionSegment> segments,
    const std::optional<std::string>& language, const TranscriptionTimings& timings,
    const WhisperTokenizerWrapper& tokenizer) {
  std::vector<TokenId> words;
  const TokenId specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
  // Timestamp and other special tokens, all at or above `specialTokenBegin`, are dropped before
  // decoding.
  std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(words),
               [specialTokenBegin](TokenId token) { return token < specialTokenBegin; });
  std::string text = tokenizer.decode(words);
  const auto first = text.find_first_not_of(" \t");
  // Only spaces and tabs are trimmed, for example " hello \t" becomes "hello"; text made only of
  // them becomes "".
  text = first == std::string::npos ? ""
                                    : text.substr(first, text.find_last_not_of(" \t") - first + 1);
  return std::make_shared<TranscriptionResult>(TranscriptionResultStruct{
      std::move(text), std::move(segments), language.value_or("en"), timings, std::nullopt});
}

}  // namespace hushscribe::whisper
