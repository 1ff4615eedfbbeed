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

#include "engines/common/audio_io/audio_file.h"
#include "engines/common/audio_io/pcm_buffer.h"
#include "engines/parakeet/asr_config.h"
#include "engines/parakeet/asr_models.h"
#include "engines/parakeet/asr_result.h"
#include "engines/parakeet/audio_converter.h"
#include "engines/parakeet/audio_sample_source.h"
#include "engines/parakeet/chunk_processor.h"
#include "engines/parakeet/progress_emitter.h"
#include "engines/parakeet/tdt_decoder_state.h"
#include "engines/parakeet/window_transcriber.h"

namespace hushscribe::parakeet {

// The Parakeet engine's batch transcription: audio in, ASRResult out. Calls are handled one at a
// time, in the order they arrive; a long recording is decoded by chunk workers in parallel.
class AsrManager {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AsrManager(const ASRConfig& config = {}, std::optional<AsrModels> models = std::nullopt);

  void loadModels(const AsrModels& models);
  bool isAvailable() const;
  // The layers of the decoder state the loaded models carry. Throws ASRError::notInitialized.
  int decoderLayerCount() const;

  // The progress of the current (or next) chunked transcription.
  std::shared_ptr<ProgressStream> transcriptionProgressStream();

  // A sound file of any format the converter reads. Files estimated above streamingThreshold
  // samples are converted to a temporary file and chunked from there, without using `state`.
  ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& state,
                       const std::stop_token& stop = {});
  // 16 kHz mono samples.
  ASRResult transcribe(std::span<const float> samples, TdtDecoderState& state,
                       const std::stop_token& stop = {});
  ASRResult transcribe(const audio_io::PcmBuffer& buffer, TdtDecoderState& state,
                       const std::stop_token& stop = {});

  // How the chunk workers' threads are started (by default std::jthread); tests make it fail.
  void setWorkerThreadStarter(WorkerThreadStarter start);

  // Empties the shared array pool.
  void reset();
  // Drops the models; the manager is unavailable afterwards.
  void cleanup();

 private:
  ASRResult transcribeSamples(std::span<const float> samples, TdtDecoderState& state,
                              const std::stop_token& stop);
  ASRResult transcribeDiskBacked(audio_io::AudioFile& file, const std::stop_token& stop);
  // The chunk processor over the source, finishing (or failing) the progress stream;
  // releaseSource runs either way.
  ASRResult transcribeChunked(const AudioSampleSource& source, Clock::time_point start,
                              const std::stop_token& stop,
                              const std::function<void()>& releaseSource);
  ASRResult transcribeSingleWindow(std::span<const float> samples, TdtDecoderState& state,
                                   Clock::time_point start, const std::stop_token& stop);
  WindowTranscriber& requireWindow();
  std::int64_t minimumSamples() const;

  std::shared_ptr<spdlog::logger> logger_;
  ASRConfig config_;
  AudioConverter audioConverter_;
  std::optional<WindowTranscriber> window_;
  ProgressEmitter progressEmitter_;
  WorkerThreadStarter startWorkerThread_ = parakeet::startWorkerThread;
  std::mutex callMutex_;  // one call at a time
  // Guards window_ for isAvailable() and decoderLayerCount(), which run outside calls as well as
  // inside them; it changes only under both mutexes, so a call may read it under callMutex_.
  mutable std::mutex modelsMutex_;
};

}  // namespace hushscribe::parakeet
