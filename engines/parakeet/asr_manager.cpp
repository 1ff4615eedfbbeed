/*
 * Routes audio to the Parakeet models and makes one ASRResult of it. Files, sample spans and PCM
 * buffers are resampled to the configured rate. Audio of at most one window goes to a single
 * WindowTranscriber call with the caller's decoder state; longer audio goes through
 * ChunkProcessor's overlapping chunks. Long files are read from a disk-backed source instead of in
 * memory. Every public call that transcribes or swaps models holds callMutex_, so one runs at a
 * time, while modelsMutex_ also guards window_ against the quick queries, and chunked runs report
 * to, finish and fail the progress emitter.
 */
#include "engines/parakeet/asr_manager.h"

#include <algorithm>

#include "engines/common/logging.h"
#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/audio_source_factory.h"
#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/ml_array_cache.h"
#include "engines/parakeet/transcript_text.h"

namespace hushscribe::parakeet {
namespace {

using runtime::DataType;

// The overlap between neighbouring chunks and the mel context, in samples, both handed to
// ChunkProcessor.
constexpr double kChunkOverlapSeconds = 2.0;
constexpr std::int64_t kMelContextSamples = 1280;

double secondsSince(AsrManager::Clock::time_point start) {
  return std::chrono::duration<double>(AsrManager::Clock::now() - start).count();
}

// A window transcriber for a model set that holds all four models; none otherwise.
std::optional<WindowTranscriber> windowFor(const AsrModels& models, const ASRConfig& config) {
  // Without all four models window_ stays empty, so isAvailable() is false and transcription
  // throws notInitialized.
  if (!models.preprocessor || !models.encoder || !models.decoder || !models.joint) {
    return std::nullopt;
  }
  return WindowTranscriber(models, config);
}

}  // namespace

// The validated copy guarantees at least one chunk worker; the array cache is prewarmed and the
// progress stream is started even with no models loaded.
AsrManager::AsrManager(const ASRConfig& config, std::optional<AsrModels> models)
    : logger_(logging::logger("ASR")), config_(config.validated()) {
  if (models) window_ = windowFor(*models, config_);
  // Prewarmed shapes: one window of float samples, a single int32, and a float array of two by one
  // by the decoder's hidden size.
  MLArrayCache::shared().prewarm({{{1, kWindowSamples}, DataType::float32},
                                  {{1}, DataType::int32},
                                  {{2, 1, TdtDecoderState::hiddenSize}, DataType::float32}});
  progressEmitter_.startIfNeeded();
}

void AsrManager::loadModels(const AsrModels& models) {
  std::lock_guard lock(callMutex_);
  logger_->info("Loading AsrManager with provided models");
  {
    std::lock_guard modelsLock(modelsMutex_);
    // callMutex_ keeps a transcription from running while the window is swapped; modelsMutex_ also
    // holds off isAvailable() and decoderLayerCount(). cleanup() takes both locks in the same
    // order.
    window_ = windowFor(models, config_);
  }
  logger_->info("AsrManager loaded successfully with provided models");
}

bool AsrManager::isAvailable() const {
  std::lock_guard lock(modelsMutex_);
  return window_.has_value();
}

int AsrManager::decoderLayerCount() const {
  std::lock_guard lock(modelsMutex_);
  if (!window_) throw ASRError::notInitialized();
  return window_->decoderLayerCount();
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() {
  return progressEmitter_.startIfNeeded();
}

void AsrManager::setWorkerThreadStarter(WorkerThreadStarter start) {
  std::lock_guard lock(callMutex_);
  startWorkerThread_ = std::move(start);
}

// Clears only the shared array cache; loaded models stay, and no lock is taken.
void AsrManager::reset() { MLArrayCache::shared().clear(); }

void AsrManager::cleanup() {
  std::lock_guard lock(callMutex_);
  {
    std::lock_guard modelsLock(modelsMutex_);
    window_.reset();
  }
  MLArrayCache::shared().clear();
  logger_->info("AsrManager resources cleaned up");
}

// Takes no lock of its own: it is reached only under callMutex_, which every writer of window_
// also holds.
WindowTranscriber& AsrManager::requireWindow() {
  if (!window_) throw ASRError::notInitialized();
  return *window_;
}

std::int64_t AsrManager::minimumSamples() const {
  // At 16,000 Hz this is 4,800 samples, that is 0.3 s.
  return static_cast<std::int64_t>(config_.sampleRate * 0.3);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& state,
                                 const std::stop_token& stop) {
  std::lock_guard lock(callMutex_);
  audio_io::AudioFile audio(file);
  if (config_.streamingEnabled) {
    const double fileRate = audio.processingFormat().sampleRate;
    // Compared as a double: a long file's estimate need not fit an integer.
    const double estimate = config_.sampleRate / fileRate * static_cast<double>(audio.length());
    // The disk-backed road does not receive the caller's decoder state.
    if (estimate > config_.streamingThreshold) return transcribeDiskBacked(audio, stop);
  }
  const auto conversionStart = Clock::now();
  const auto samples = audioConverter_.resampleAudioFile(audio);
  logger_->debug("Audio conversion took {:.1f} ms", 1000 * secondsSince(conversionStart));
  return transcribeSamples(samples, state, stop);
}

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState& state,
                                 const std::stop_token& stop) {
  std::lock_guard lock(callMutex_);
  return transcribeSamples(samples, state, stop);
}

ASRResult AsrManager::transcribe(const audio_io::PcmBuffer& buffer, TdtDecoderState& state,
                                 const std::stop_token& stop) {
  std::lock_guard lock(callMutex_);
  const auto samples = audioConverter_.resampleBuffer(buffer);
  return transcribeSamples(samples, state, stop);
}

ASRResult AsrManager::transcribeDiskBacked(audio_io::AudioFile& file, const std::stop_token& stop) {
  // Checked first, so no disk-backed source is made without models.
  requireWindow();
  const auto start = Clock::now();
  auto source = AudioSourceFactory().makeDiskBackedSource(file, config_.sampleRate);
  const auto total = source->sampleCount();
  if (total < minimumSamples()) {
    // The source is released here because transcribeChunked, which would release it, is never
    // reached.
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  // Progress is started only when the audio is longer than one window.
  if (total > kWindowSamples) progressEmitter_.startIfNeeded();
  return transcribeChunked(*source, start, stop, [&] { source->cleanup(); });
}

ASRResult AsrManager::transcribeChunked(const AudioSampleSource& source, Clock::time_point start,
                                        const std::stop_token& stop,
                                        const std::function<void()>& releaseSource) {
  // releaseSource runs once on either path: after the result is built, or before the progress
  // stream is failed and the error rethrown.
  try {
    auto& window = requireWindow();
    ChunkProcessor processor(source, kChunkOverlapSeconds, kMelContextSamples, startWorkerThread_);
    const auto tokens = processor.process(
        window, config_.parallelChunkConcurrency,
        [this](double value) { progressEmitter_.report(value); }, stop);
    auto result = makeResult(tokens, window.vocabulary(),
                             static_cast<double>(source.sampleCount()) / config_.sampleRate,
                             secondsSince(start), *logger_);
    releaseSource();
    progressEmitter_.finish();
    return result;
  } catch (...) {
    releaseSource();
    progressEmitter_.fail(std::current_exception());
    throw;
  }
}

ASRResult AsrManager::transcribeSamples(std::span<const float> samples, TdtDecoderState& state,
                                        const std::stop_token& stop) {
  const auto count = static_cast<std::int64_t>(samples.size());
  // The progress stream is started before the model and length checks, so a failing chunked call
  // has already started it.
  const bool chunked = count > kWindowSamples;
  if (chunked) progressEmitter_.startIfNeeded();
  requireWindow();
  if (count < minimumSamples()) throw ASRError::invalidAudioData();
  const auto start = Clock::now();
  if (!chunked) return transcribeSingleWindow(samples, state, start, stop);
  // The samples are copied so the source owns them; the chunked road does not use the caller's
  // decoder state.
  const ArrayAudioSampleSource source(std::vector<float>(samples.begin(), samples.end()));
  return transcribeChunked(source, start, stop, [] {});
}

ASRResult AsrManager::transcribeSingleWindow(std::span<const float> samples, TdtDecoderState& state,
                                             Clock::time_point start, const std::stop_token& stop) {
  const auto count = static_cast<std::int64_t>(samples.size());
  // A partial last frame counts as a whole one where the window has room for it, so that a
  // sound starting in it is heard.
  auto unpadded = count;
  // For audio two and a half encoder frames long, roundedUp is three frames; it is used only when
  // that still fits in one window, else the length stays as it is.
  const auto roundedUp =
      (count + kEncoderFrameSamples - 1) / kEncoderFrameSamples * kEncoderFrameSamples;
  if (roundedUp <= kWindowSamples) unpadded = roundedUp;
  auto& window = requireWindow();
  // A single window is both the first chunk and the last, so it starts at frame 0 with no context
  // adjustment, and the frame count is left to the transcriber.
  const auto tokens = window.transcribe({.samples = samples,
                                         .unpaddedLength = static_cast<int>(unpadded),
                                         .actualFrames = std::nullopt,
                                         .state = state,
                                         .contextFrameAdjustment = 0,
                                         .isLastChunk = true,
                                         .globalFrameOffset = 0,
                                         .stop = stop});
  return makeResult(tokens, window.vocabulary(), static_cast<double>(count) / config_.sampleRate,
                    secondsSince(start), *logger_);
}

}  // namespace hushscribe::parakeet
