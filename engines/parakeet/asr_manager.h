#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "engines/common/pcm_buffer.h"
#include "engines/parakeet/asr_config.h"
#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/asr_result.h"
#include "engines/parakeet/audio_converter.h"
#include "engines/parakeet/audio_sample_source.h"
#include "engines/parakeet/progress_emitter.h"
#include "engines/parakeet/tdt_hypothesis.h"
#include "engines/runtime/prediction_options.h"

namespace hushscribe::tidewell {

// The Parakeet engine's batch transcription: audio in, ASRResult out. Calls are handled one at a
// time, in the order they arrive; a long recording is decoded by worker managers in parallel.
class AsrManager {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AsrManager(ASRConfig config = {}, std::optional<AsrModels> models = std::nullopt);

  void loadModels(const AsrModels& models);
  bool isAvailable() const;
  // 2 for every model version this build loads.
  int decoderLayerCount() const { return 2; }

  // The progress of the current (or next) chunked transcription.
  std::shared_ptr<ProgressStream> transcriptionProgressStream();

  // A sound file of any format the converter reads. Files estimated above streamingThreshold
  // samples are converted to a temporary file and chunked from there, without using `state`.
  ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& state,
                       std::stop_token stop = {});
  // 16 kHz mono samples.
  ASRResult transcribe(std::span<const float> samples, TdtDecoderState& state,
                       std::stop_token stop = {});
  ASRResult transcribe(const audio_io::PcmBuffer& buffer, TdtDecoderState& state,
                       std::stop_token stop = {});

  // Empties the shared array pool.
  void reset();
  // Drops the models; the manager is unavailable afterwards.
  void cleanup();

  // One window through preprocessor, encoder and decoder. `samples` is already padded to the
  // window; frames past `actualFrames` (default: the unpadded length's frames) are not decoded.
  struct WindowOutput {
    TdtHypothesis hypothesis;
    int encoderLength = 0;
  };
  WindowOutput runWindow(std::span<const float> samples, int unpaddedLength,
                         std::optional<int> actualFrames, TdtDecoderState& state,
                         int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                         std::stop_token stop);

  const ASRConfig& config() const { return config_; }
  const std::optional<AsrModels>& models() const { return asrModels_; }
  const Vocabulary& vocabulary() const { return vocabulary_; }

 private:
  ASRResult transcribeSamples(std::span<const float> samples, TdtDecoderState& state,
                              const std::stop_token& stop);
  ASRResult transcribeDiskBacked(const std::filesystem::path& file, const std::stop_token& stop);
  // The chunk processor over the source, finishing (or failing) the progress stream;
  // releaseSource runs either way.
  ASRResult transcribeChunked(const AudioSampleSource& source, Clock::time_point start,
                              const std::stop_token& stop,
                              const std::function<void()>& releaseSource);
  ASRResult transcribeSingleWindow(std::span<const float> samples, TdtDecoderState& state,
                                   Clock::time_point start, const std::stop_token& stop);
  // The encoder's inputs come from the preprocessor's outputs, else from its inputs, by name.
  std::unique_ptr<runtime::FeatureProvider> runEncoder(
      const runtime::FeatureProvider& preprocessorInputs,
      const runtime::FeatureProvider& preprocessorOutputs);
  void requireAvailable() const;
  std::int64_t minimumSamples() const;

  std::shared_ptr<spdlog::logger> logger_;
  ASRConfig config_;
  AudioConverter audioConverter_;
  CompiledModel preprocessorModel_, encoderModel_, decoderModel_, jointModel_;
  std::optional<AsrModels> asrModels_;
  ProgressEmitter progressEmitter_;
  Vocabulary vocabulary_;
  runtime::PredictionOptions predictionOptions_;
  std::mutex callMutex_;  // one call at a time
  // Guards the four model pointers for isAvailable(), which runs outside calls as well as
  // inside them; they change only under both mutexes, so a call may read them under callMutex_.
  mutable std::mutex modelsMutex_;
};

}  // namespace hushscribe::tidewell
