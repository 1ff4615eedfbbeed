/*
 * Runs one window of audio through preprocessor, encoder and decoder. transcribe copies the
 * samples into a pooled window-sized float array and runs the preprocessor; runEncoder then
 * gathers the encoder's inputs by name, and the decoder turns encoder frames into tokens while
 * advancing the caller's state. Stage times are logged at debug level.
 */
#include "engines/parakeet/window_transcriber.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

#include "engines/common/logging.h"
#include "engines/parakeet/asr_error.h"
#include "engines/parakeet/chunk_layout.h"
#include "engines/parakeet/encoder_frame_view.h"
#include "engines/parakeet/ml_array_cache.h"

namespace hushscribe::parakeet {
namespace {

using runtime::DataType;
using runtime::MultiArray;

// Gives a stable, readable list for the error message, e.g. {"length", "audio"} becomes "audio,
// length".
std::string sortedJoined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Gives a pooled array back however the window ends.
class PooledArray {
 public:
  // The destructor returns the array to the shared cache whether the window ends normally or by an
  // exception; copying is deleted so one array is never given back twice.
  PooledArray(const runtime::Shape& shape, DataType type)
      : array_(MLArrayCache::shared().take(shape, type)) {}
  ~PooledArray() { MLArrayCache::shared().giveBack(array_); }
  PooledArray(const PooledArray&) = delete;
  PooledArray& operator=(const PooledArray&) = delete;
  const MultiArray& array() const { return array_; }

 private:
  MultiArray array_;
};

// The decoding settings with the model version's blank id and encoder width.
ASRConfig decoderConfig(ASRConfig config, AsrModelVersion version) {
  // The decoder gets the version's blank id and encoder width here, so the caller's config need
  // not carry them.
  config.tdtConfig.blankId = blankId(version);
  config.encoderHiddenSize = encoderHiddenSize(version);
  return config;
}

}  // namespace

WindowTranscriber::WindowTranscriber(const AsrModels& models, const ASRConfig& config)
    : preprocessorModel_(models.preprocessor),
      encoderModel_(models.encoder),
      decoderModel_(models.decoder),
      jointModel_(models.joint),
      vocabulary_(std::make_shared<const Vocabulary>(models.vocabulary)),
      decoderLayerCount_(parakeet::decoderLayerCount(models.version)),
      tdtDecoder_(decoderConfig(config, models.version)) {}

std::vector<EmittedToken> WindowTranscriber::transcribe(const WindowRequest& request) {
  // The copy below writes into an array of exactly kWindowSamples floats, so longer input is
  // refused first.
  if (static_cast<std::int64_t>(request.samples.size()) > kWindowSamples) {
    throw std::invalid_argument("More samples than one window");
  }
  // Pooled arrays come back zero-filled: what the samples leave of the window is silence.
  const PooledArray audio({1, kWindowSamples}, DataType::float32);
  // The samples are written as raw contiguous floats starting at the array's first element.
  std::copy(request.samples.begin(), request.samples.end(),
            static_cast<float*>(audio.array().dataPointer()));
  MultiArray length({1}, DataType::int32);
  length.setValue(0, request.unpaddedLength);

  const runtime::DictionaryFeatureProvider preprocessorInputs(
      {{"audio_signal", audio.array()}, {"audio_length", length}});
  const auto preprocessorStart = Clock::now();
  const auto preprocessed = preprocessorModel_->predict(preprocessorInputs, predictionOptions_);
  // Cancellation is checked once between preprocessor and encoder; an encoder run already started
  // is not interrupted here.
  if (request.stop.stop_requested()) throw CancellationError();
  const auto encoderStart = Clock::now();
  const auto encoded = runEncoder(preprocessorInputs, *preprocessed);
  const auto decodingStart = Clock::now();

  const auto encoder = encoded->featureValue("encoder");
  if (!encoder) throw ASRError::processingFailed("Invalid encoder output");
  const auto encoderLength = encoded->featureValue("encoder_length");
  if (!encoderLength) throw ASRError::processingFailed("Invalid encoder output length");
  // Without actualFrames the unpadded length is divided by the frame's samples, rounded up; e.g.
  // 25 samples with 10 per frame give 3 frames.
  const int frames = request.actualFrames.value_or(
      static_cast<int>((request.unpaddedLength + kEncoderFrameSamples - 1) / kEncoderFrameSamples));

  // checkedInt32 rejects an encoder length that does not fit an int before the decoder checks it
  // against the output's frames.
  auto tokens = tdtDecoder_.decodeWithTimings(
      encoder->multiArrayValue(),
      checkedInt32(encoderLength->multiArrayValue().value(0), "Encoder output length"), frames,
      *decoderModel_, *jointModel_, request.state, request.contextFrameAdjustment,
      request.isLastChunk, request.globalFrameOffset, request.stop);
  logging::logger("ASR")->debug(
      "Window stages: preprocessor {:.1f} ms, encoder {:.1f} ms, decoding {:.1f} ms",
      millisecondsBetween(preprocessorStart, encoderStart),
      millisecondsBetween(encoderStart, decodingStart),
      millisecondsBetween(decodingStart, Clock::now()));
  return tokens;
}

std::unique_ptr<runtime::FeatureProvider> WindowTranscriber::runEncoder(
    const runtime::FeatureProvider& preprocessorInputs,
    const runtime::FeatureProvider& preprocessorOutputs) {
  std::map<std::string, MultiArray> inputs;
  // Preprocessor outputs are searched first, so an output shadows a preprocessor input of the same
  // name; a name found in neither throws with both name sets listed.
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

}  // namespace hushscribe::parakeet
