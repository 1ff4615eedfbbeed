#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "engines/common/outcome.h"
#include "engines/whisper/model_state.h"
#include "engines/whisper/model_variant.h"
#include "engines/whisper/progress_counter.h"
#include "engines/whisper/sotterra_config.h"
#include "engines/whisper/transcribe_task.h"
#include "engines/whisper/transcription_state.h"
#include "engines/whisper/transcription_timings.h"
#include "engines/whisper/whisper_model_store.h"
#include "engines/whisper/whisper_tokenizer_wrapper.h"

namespace hushscribe::whisper {

// The Whisper engine's front object: one set of Whisper models (mel spectrogram, audio encoder,
// text decoder and, when the folder has it, the decoder's prefill), the tokenizer that fits
// them, and the components that run them. A plain object: its one caller orders the calls.
class Sotterra {
 public:
  using ModelStateCallback = std::function<void(ModelState oldState, ModelState newState)>;
  using TranscriptionStateCallback = std::function<void(TranscriptionState)>;
  using TranscriptionResults = std::vector<std::shared_ptr<TranscriptionResult>>;

  // Finds or downloads the models and, as the configuration says, prewarms and loads them.
  // Throws WhisperError, the hub client's, the tokenizer's or the runtime's errors.
  explicit Sotterra(SotterraConfig config);

  // Resolves the model folder (see WhisperModelStore::setUp) with these hub settings.
  void setupModels(const std::optional<std::string>& model,
                   const std::optional<std::filesystem::path>& downloadBase,
                   const std::optional<std::string>& modelRepo,
                   const std::optional<std::string>& modelToken,
                   const std::optional<std::filesystem::path>& modelFolder, bool download,
                   const std::string& remoteConfigName, const std::optional<std::string>& endpoint);

  void prewarmModels() { loadModels(true); }
  // Loads every model (a prewarming load only proves each loadable) and, when not prewarming,
  // the tokenizer. Throws WhisperError::modelsUnavailable without a folder or a required model,
  // and the runtime's and tokenizer's errors; the state then stays loading or prewarming.
  void loadModels(bool prewarmMode = false);
  // Works out the model size from the loaded models and loads its tokenizer, unless one is
  // there. Throws WhisperError::tokenizerUnavailable when the models do not tell their size.
  void loadTokenizerIfNeeded();
  void unloadModels();
  std::shared_ptr<const WhisperTokenizerWrapper> loadTokenizer(
      ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder,
      bool useBackgroundSession) const;

  // Transcribes a sound file, read as 16 kHz mono with the engine's channel mode. Reports
  // convertingAudio, transcribing and, on success, finished to the state callback. Throws the
  // file loading's errors and those of transcribing the samples.
  TranscriptionResults transcribe(const std::filesystem::path& audioPath,
                                  const std::optional<DecodingOptions>& options = std::nullopt,
                                  const DecodingCallback& callback = {},
                                  const std::stop_token& stop = {});
  // Transcribes 16 kHz mono samples: one result, or with the options' voice-activity chunking of
  // a recording longer than one window, one per chunk with its times in the whole recording.
  TranscriptionResults transcribe(std::span<const float> audioArray,
                                  const std::optional<DecodingOptions>& options = std::nullopt,
                                  const DecodingCallback& callback = {},
                                  const std::stop_token& stop = {});
  // One TranscribeTask over the samples, the models loaded first when they are not. Throws
  // WhisperError::tokenizerUnavailable without a tokenizer, CancellationError, and the task's
  // errors.
  TranscriptionResults runTranscription(std::span<const float> audioArray,
                                        const std::optional<DecodingOptions>& options,
                                        const DecodingCallback& callback = {},
                                        const std::stop_token& stop = {});
  // Per array, in input order, its results or its failure. Up to the options' largest
  // concurrentWorkerCount arrays are transcribed at the same time (all at once when it is 0).
  // Lists of unequal length give one failure, WhisperError::transcriptionFailed.
  std::vector<Outcome<TranscriptionResults>> transcribeBatch(
      const std::vector<std::vector<float>>& audioArrays,
      const std::vector<std::optional<DecodingOptions>>& decodeOptions,
      const DecodingCallback& callback = {},
      const std::optional<std::vector<int>>& seekOffsetIndexes = std::nullopt,
      const std::stop_token& stop = {});

  ModelVariant modelVariant() const { return modelVariant_; }
  ModelState modelState() const { return modelState_; }
  const ModelComputeOptions& modelCompute() const { return modelCompute_; }
  const AudioInputConfig& audioInputConfig() const { return audioInputConfig_; }
  const std::shared_ptr<const WhisperTokenizerWrapper>& tokenizer() const { return tokenizer_; }
  const std::shared_ptr<AudioProcessor>& audioProcessor() const { return audioProcessor_; }
  const std::shared_ptr<FeatureExtracting>& featureExtractor() const { return featureExtractor_; }
  const std::shared_ptr<AudioEncoding>& audioEncoder() const { return audioEncoder_; }
  const std::shared_ptr<TextDecoder>& textDecoder() const { return textDecoder_; }
  const std::shared_ptr<const SegmentSeeking>& segmentSeeker() const { return segmentSeeker_; }
  const std::shared_ptr<const VoiceActivityDetector>& voiceActivityDetector() const {
    return voiceActivityDetector_;
  }
  const TranscriptionTimings& currentTimings() const { return currentTimings_; }
  // The counter of the transcriptions under way; replaced by a new one once it is finished.
  std::shared_ptr<ProgressCounter> progress() const;
  const std::optional<std::filesystem::path>& modelFolder() const { return store_.modelFolder(); }
  const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }
  bool useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }

  void setModelStateCallback(ModelStateCallback callback) {
    modelStateCallback_ = std::move(callback);
  }
  void setTranscriptionStateCallback(TranscriptionStateCallback callback) {
    transcriptionStateCallback_ = std::move(callback);
  }
  void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
    segmentDiscoveryCallback_ = std::move(callback);
  }

 private:
  void setModelState(ModelState state);
  void reportTranscriptionState(TranscriptionState state) const;
  // The voice-activity road: chunks at pauses, transcribed as a batch.
  TranscriptionResults transcribeInChunks(std::span<const float> audioArray,
                                          const DecodingOptions& options,
                                          const DecodingCallback& callback,
                                          const std::stop_token& stop);
  std::int64_t windowSamples() const;
  void replaceProgress();

  ModelVariant modelVariant_ = ModelVariant::tiny;
  ModelState modelState_ = ModelState::unloaded;
  ModelComputeOptions modelCompute_;
  AudioInputConfig audioInputConfig_;
  std::shared_ptr<const WhisperTokenizerWrapper> tokenizer_;
  std::shared_ptr<AudioProcessor> audioProcessor_;
  std::shared_ptr<FeatureExtracting> featureExtractor_;
  std::shared_ptr<AudioEncoding> audioEncoder_;
  std::shared_ptr<TextDecoder> textDecoder_;
  std::shared_ptr<const SegmentSeeking> segmentSeeker_;
  std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector_;
  TranscriptionTimings currentTimings_;
  mutable std::mutex progressMutex_;  // a batch's transcriptions replace the counter
  std::shared_ptr<ProgressCounter> progress_ = std::make_shared<ProgressCounter>();
  WhisperModelStore store_{{}};
  std::optional<std::filesystem::path> tokenizerFolder_;
  bool useBackgroundDownloadSession_ = false;
  ModelStateCallback modelStateCallback_;
  TranscriptionStateCallback transcriptionStateCallback_;
  SegmentDiscoveryCallback segmentDiscoveryCallback_;
};

}  // namespace hushscribe::whisper
