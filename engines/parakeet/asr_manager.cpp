#include "engines/parakeet/asr_manager.h"

#include <algorithm>
#include <cmath>

#include "engines/common/audio_file.h"
#include "engines/common/logging.h"
#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/audio_source_factory.h"
#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/chunk_processor.h"
#include "engines/parakeet/ml_array_cache.h"
#include "engines/parakeet/tdt_decoder.h"
#include "engines/parakeet/transcript_text.h"

namespace hushscribe::tidewell {
namespace {

using runtime::DataType;
using runtime::MultiArray;

constexpr double kChunkOverlapSeconds = 2.0;
constexpr std::int64_t kMelContextSamples = 1280;

double secondsSince(AsrManager::Clock::time_point start) {
  return std::chrono::duration<double>(AsrManager::Clock::now() - start).count();
}

std::string sortedJoined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// Gives a pooled array back however the window ends.
class PooledArray {
 public:
  PooledArray(const runtime::Shape& shape, DataType type)
      : array_(MLArrayCache::shared().take(shape, type)) {}
  ~PooledArray() { MLArrayCache::shared().giveBack(array_); }
  PooledArray(const PooledArray&) = delete;
  PooledArray& operator=(const PooledArray&) = delete;
  const MultiArray& array() const { return array_; }

 private:
  MultiArray array_;
};

}  // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : logger_(logging::logger("ASR")), config_(config.validated()) {
  if (models) {
    preprocessorModel_ = models->preprocessor;
    encoderModel_ = models->encoder;
    decoderModel_ = models->decoder;
    jointModel_ = models->joint;
    vocabulary_ = models->vocabulary;
    asrModels_ = std::move(models);
  }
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
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
  }
  asrModels_ = models;
  vocabulary_ = models.vocabulary;
  logger_->info("AsrManager loaded successfully with provided models");
}

bool AsrManager::isAvailable() const {
  std::lock_guard lock(modelsMutex_);
  return decoderModel_ && jointModel_ && preprocessorModel_ && encoderModel_;
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() {
  return progressEmitter_.startIfNeeded();
}

void AsrManager::reset() { MLArrayCache::shared().clear(); }

void AsrManager::cleanup() {
  std::lock_guard lock(callMutex_);
  {
    std::lock_guard modelsLock(modelsMutex_);
    preprocessorModel_.reset();
    encoderModel_.reset();
    decoderModel_.reset();
    jointModel_.reset();
  }
  asrModels_.reset();
  MLArrayCache::shared().clear();
  logger_->info("AsrManager resources cleaned up");
}

void AsrManager::requireAvailable() const {
  if (!isAvailable()) throw ASRError::notInitialized();
}

std::int64_t AsrManager::minimumSamples() const {
  return static_cast<std::int64_t>(config_.sampleRate * 0.3);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& state,
                                 std::stop_token stop) {
  std::lock_guard lock(callMutex_);
  if (config_.streamingEnabled) {
    const audio_io::AudioFile audio(file);
    const double fileRate = audio.processingFormat().sampleRate;
    const auto estimate = static_cast<std::int64_t>(
        std::ceil(config_.sampleRate / fileRate * static_cast<double>(audio.length())));
    if (estimate > config_.streamingThreshold) return transcribeDiskBacked(file, stop);
  }
  const auto samples = audioConverter_.resampleAudioFile(file);
  return transcribeSamples(samples, state, stop);
}

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState& state,
                                 std::stop_token stop) {
  std::lock_guard lock(callMutex_);
  return transcribeSamples(samples, state, stop);
}

ASRResult AsrManager::transcribe(const audio_io::PcmBuffer& buffer, TdtDecoderState& state,
                                 std::stop_token stop) {
  std::lock_guard lock(callMutex_);
  const auto samples = audioConverter_.resampleBuffer(buffer);
  return transcribeSamples(samples, state, stop);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file,
                                           const std::stop_token& stop) {
  requireAvailable();
  const auto start = Clock::now();
  auto source = AudioSourceFactory().makeDiskBackedSource(file, config_.sampleRate).source;
  const auto total = source->sampleCount();
  if (total < minimumSamples()) {
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  if (total > kWindowSamples) progressEmitter_.startIfNeeded();
  return transcribeChunked(*source, start, stop, [&] { source->cleanup(); });
}

ASRResult AsrManager::transcribeChunked(const AudioSampleSource& source, Clock::time_point start,
                                        const std::stop_token& stop,
                                        const std::function<void()>& releaseSource) {
  try {
    ChunkProcessor processor(source, source.sampleCount(), kChunkOverlapSeconds,
                             kMelContextSamples);
    auto result = processor.process(
        *this, start, [this](double value) { progressEmitter_.report(value); }, stop);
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
  const bool chunked = count > kWindowSamples;
  if (chunked) progressEmitter_.startIfNeeded();
  requireAvailable();
  if (count < minimumSamples()) throw ASRError::invalidAudioData();
  const auto start = Clock::now();
  if (!chunked) return transcribeSingleWindow(samples, state, start, stop);
  const ArrayAudioSampleSource source(std::vector<float>(samples.begin(), samples.end()));
  return transcribeChunked(source, start, stop, [] {});
}

ASRResult AsrManager::transcribeSingleWindow(std::span<const float> samples, TdtDecoderState& state,
                                             Clock::time_point start, const std::stop_token& stop) {
  const auto count = static_cast<std::int64_t>(samples.size());
  auto unpadded = count;
  const auto roundedUp =
      (count + kEncoderFrameSamples - 1) / kEncoderFrameSamples * kEncoderFrameSamples;
  if (count % kEncoderFrameSamples != 0 && roundedUp <= kWindowSamples) unpadded = roundedUp;
  std::vector<float> padded(static_cast<std::size_t>(kWindowSamples), 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin());

  const auto window =
      runWindow(padded, static_cast<int>(unpadded), std::nullopt, state, 0, true, 0, stop);
  const auto& h = window.hypothesis;
  const DecodedTokens tokens{h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations};
  return makeResult(tokens, vocabulary_, static_cast<double>(count) / config_.sampleRate,
                    secondsSince(start), *logger_);
}

std::unique_ptr<runtime::FeatureProvider> AsrManager::runEncoder(
    const runtime::FeatureProvider& preprocessorInputs,
    const runtime::FeatureProvider& preprocessorOutputs) {
  std::map<std::string, MultiArray> inputs;
  for (const auto& name : encoderModel_->modelDescription().inputNames) {
    auto value = preprocessorOutputs.featureValue(name);
    if (!value) value = preprocessorInputs.featureValue(name);
    if (!value) {
      throw ASRError::processingFailed(
          "Missing required encoder input: " + name +
          ". Available inputs: " + sortedJoined(preprocessorOutputs.featureNames()) + ", " +
          "fallback inputs: " + sortedJoined(preprocessorInputs.featureNames()));
    }
    inputs.emplace(name, value->multiArrayValue());
  }
  return encoderModel_->predict(runtime::DictionaryFeatureProvider(std::move(inputs)),
                                predictionOptions_);
}

AsrManager::WindowOutput AsrManager::runWindow(std::span<const float> samples, int unpaddedLength,
                                               std::optional<int> actualFrames,
                                               TdtDecoderState& state, int contextFrameAdjustment,
                                               bool isLastChunk, int globalFrameOffset,
                                               std::stop_token stop) {
  requireAvailable();
  const PooledArray audio({1, static_cast<std::int64_t>(samples.size())}, DataType::float32);
  std::copy(samples.begin(), samples.end(), static_cast<float*>(audio.array().dataPointer()));
  MultiArray length({1}, DataType::int32);
  length.setValue(0, unpaddedLength);

  const runtime::DictionaryFeatureProvider preprocessorInputs(
      {{"audio_signal", audio.array()}, {"audio_length", length}});
  const auto preprocessed = preprocessorModel_->predict(preprocessorInputs, predictionOptions_);
  if (stop.stop_requested()) throw CancellationError();
  const auto encoded = runEncoder(preprocessorInputs, *preprocessed);

  const auto encoder = encoded->featureValue("encoder");
  if (!encoder) throw ASRError::processingFailed("Invalid encoder output");
  const auto encoderLengthValue = encoded->featureValue("encoder_length");
  if (!encoderLengthValue) throw ASRError::processingFailed("Invalid encoder output length");
  const int encoderLength = static_cast<int>(encoderLengthValue->multiArrayValue().value(0));
  const int frames = actualFrames.value_or(
      static_cast<int>((unpaddedLength + kEncoderFrameSamples - 1) / kEncoderFrameSamples));

  if (!asrModels_) throw ASRError::notInitialized();
  auto decoderConfig = config_;
  decoderConfig.tdtConfig.blankId = blankId(asrModels_->version);
  decoderConfig.encoderHiddenSize = encoderHiddenSize(asrModels_->version);
  TdtDecoderV3 decoder(std::move(decoderConfig));
  auto hypothesis = decoder.decodeWithTimings(
      encoder->multiArrayValue(), encoderLength, frames, *decoderModel_, *jointModel_, state,
      contextFrameAdjustment, isLastChunk, globalFrameOffset, stop);
  return {std::move(hypothesis), encoderLength};
}

}  // namespace hushscribe::tidewell
