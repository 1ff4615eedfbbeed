// The engine's transcription entry points: files, sample arrays, batches and the voice-activity
// road.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "engines/whisper/cancellation_error.h"
#include "engines/whisper/energy_vad.h"
#include "engines/whisper/sotterra.h"
#include "engines/whisper/transcription_result_offsets.h"
#include "engines/whisper/vad_audio_chunker.h"
#include "engines/whisper/whisper_error.h"

namespace hushscribe::whisper {
namespace {

using Clock = std::chrono::steady_clock;

// The process's resident memory in MiB; 0 when it cannot be read.
double residentMemoryMiB() {
  // The second field of /proc/self/statm is the resident set in pages; times the page size and
  // divided by 1,048,576 it gives MiB, e.g. 25,600 pages of 4,096 bytes is 100 MiB. If the file
  // cannot be opened or read, the extraction fails and 0 is returned.
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// The one failure transcribeBatch returns when its lists differ in length; `what` names the list
// that does not match the audio arrays.
WhisperError unbalanced(const std::string& what) {
  return {WhisperError::Case::transcriptionFailed,
          "The number of audio arrays and " + what + " must be balanced."};
}

}  // namespace

void Sotterra::reportTranscriptionState(TranscriptionState state) const {
  if (transcriptionStateCallback_) transcriptionStateCallback_(state);
}

// Locked because concurrent runTranscription calls from a batch may swap progress_; the caller's
// shared_ptr keeps the old counter alive after a swap.
std::shared_ptr<ProgressCounter> Sotterra::progress() const {
  std::lock_guard lock(progressMutex_);
  return progress_;
}

void Sotterra::replaceProgress() {
  std::lock_guard lock(progressMutex_);
  progress_ = std::make_shared<ProgressCounter>();
}

// Both the chunking decision and the chunk length use this; kDefaultWindowSamples applies when the
// feature extractor does not state its window.
std::int64_t Sotterra::windowSamples() const {
  return featureExtractor_->windowSamples().value_or(kDefaultWindowSamples);
}

Sotterra::TranscriptionResults Sotterra::transcribe(const std::filesystem::path& audioPath,
                                                    const std::optional<DecodingOptions>& options,
                                                    const DecodingCallback& callback,
                                                    const std::stop_token& stop) {
  // States go convertingAudio, transcribing, finished; if loading or transcribing throws, finished
  // is never reported.
  reportTranscriptionState(TranscriptionState::convertingAudio);
  const auto start = Clock::now();
  const auto audio =
      audioProcessor_->loadAudioFile(audioPath, audioInputConfig_.channelMode, 0.0, std::nullopt);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Logging::debug("Audio loading and convert time: {}", seconds);
  // Only the loading time is recorded here; each call overwrites the previous value.
  currentTimings_.audioLoading = seconds;
  Logging::debug("Audio Loading and Convert - Memory usage: {} MB", residentMemoryMiB());

  reportTranscriptionState(TranscriptionState::transcribing);
  auto results = transcribe(std::span<const float>(audio), options, callback, stop);
  reportTranscriptionState(TranscriptionState::finished);
  return results;
}

Sotterra::TranscriptionResults Sotterra::transcribe(std::span<const float> audioArray,
                                                    const std::optional<DecodingOptions>& options,
                                                    const DecodingCallback& callback,
                                                    const std::stop_token& stop) {
  // Chunking needs both the vad strategy and a recording longer than one window; if the window
  // were 480,000 samples, a 320,000-sample recording would go straight to runTranscription even
  // with vad set.
  const bool chunked = options && options->chunkingStrategy == ChunkingStrategy::vad &&
                       static_cast<std::int64_t>(audioArray.size()) > windowSamples();
  auto results = chunked ? transcribeInChunks(audioArray, *options, callback, stop)
                         : runTranscription(audioArray, options, callback, stop);
  // Verbose logs the result count at info level, then each result's segments.
  if (options && options->verbose) {
    Logging::info("Total Transcription Results: {}", results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      Logging::debug("[Result {}]", i);
      results[i]->logSegments();
    }
  }
  return results;
}

Sotterra::TranscriptionResults Sotterra::transcribeInChunks(std::span<const float> audioArray,
                                                            const DecodingOptions& options,
                                                            const DecodingCallback& callback,
                                                            const std::stop_token& stop) {
  // Without a configured detector a new EnergyVAD is made for this call.
  auto detector =
      voiceActivityDetector_ ? voiceActivityDetector_ : std::make_shared<const EnergyVAD>();
  // 16,000 matches the 16 kHz mono samples the transcribe entry points expect.
  const VADAudioChunker chunker(16000, std::move(detector));
  auto chunks =
      chunker.chunkAll(audioArray, static_cast<int>(windowSamples()), options.clipTimestamps);
  Logging::debug("Found {} VAD chunks", chunks.size());
  const auto counter = progress();
  // Raises the shared total to the chunk count but never lowers it, since another transcription
  // may already have set a larger total.
  counter->setTotalUnitCount(
      std::max(counter->totalUnitCount(), static_cast<std::int64_t>(chunks.size())));

  DecodingOptions chunkOptions = options;
  // The clip timestamps were handed to the chunker against the whole recording, so each chunk is
  // decoded without them.
  chunkOptions.clipTimestamps.clear();
  std::vector<std::vector<float>> arrays;
  arrays.reserve(chunks.size());
  // The samples are moved out; the chunks themselves are still passed to
  // updateSeekOffsetsForResults with the answers.
  for (auto& chunk : chunks) arrays.push_back(std::move(chunk.audioSamples));
  const std::vector<std::optional<DecodingOptions>> optionsPerChunk(arrays.size(), chunkOptions);
  const auto answers = transcribeBatch(arrays, optionsPerChunk, callback, std::nullopt, stop);
  return updateSeekOffsetsForResults(answers, chunks);
}

Sotterra::TranscriptionResults Sotterra::runTranscription(
    std::span<const float> audioArray, const std::optional<DecodingOptions>& options,
    const DecodingCallback& callback, const std::stop_token& stop) {
  // Models are loaded on demand; loadModels may throw, leaving the state loading.
  if (modelState_ != ModelState::loaded) loadModels();
  if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  try {
    // Cancellation is checked before any progress is registered.
    if (stop.stop_requested()) throw CancellationError();
    const auto child = std::make_shared<ProgressCounter>();
    const auto counter = progress();
    // The parent counter is given at least one unit before this transcription's child counter is
    // attached with weight 1.
    counter->setTotalUnitCount(std::max<std::int64_t>(counter->totalUnitCount(), 1));
    counter->addChild(child, 1);

    TranscribeTask task(currentTimings_, child,
                        {audioProcessor_, audioEncoder_, featureExtractor_, segmentSeeker_,
                         textDecoder_, tokenizer_});
    task.setSegmentDiscoveryCallback(segmentDiscoveryCallback_);
    auto result = task.run(audioArray, options, callback, stop);
    if (options && options->verbose) result->logTimings();
    // Once the shared counter is complete a fresh one replaces it so the next transcription starts
    // from zero; anyone holding the old pointer keeps the finished counter.
    if (counter->fractionCompleted() >= 1.0) replaceProgress();
    return {std::move(result)};
  } catch (const CancellationError&) {
    // Cancellation always replaces the counter before rethrowing; other errors leave it as it is.
    replaceProgress();
    throw;
  }
}

std::vector<Outcome<Sotterra::TranscriptionResults>> Sotterra::transcribeBatch(
    const std::vector<std::vector<float>>& audioArrays,
    const std::vector<std::optional<DecodingOptions>>& decodeOptions,
    const DecodingCallback& callback, const std::optional<std::vector<int>>& seekOffsetIndexes,
    const std::stop_token& stop) {
  using Answer = Outcome<TranscriptionResults>;
  // A length mismatch yields a single failure, not one per array.
  if (audioArrays.size() != decodeOptions.size()) {
    return {Answer::failure(std::make_exception_ptr(unbalanced("decoding options")))};
  }
  if (seekOffsetIndexes && seekOffsetIndexes->size() != audioArrays.size()) {
    return {Answer::failure(std::make_exception_ptr(unbalanced("seek offset indexes")))};
  }
  // The group size is the largest concurrentWorkerCount, negatives counted as 0: counts 2, 4 and
  // an absent option give 4, so five arrays run as a group of 4 then 1; all 0 runs every array at
  // once.
  std::size_t workers = 0;
  for (const auto& options : decodeOptions) {
    workers = std::max(workers, static_cast<std::size_t>(
                                    std::max(0, options ? options->concurrentWorkerCount : 0)));
  }
  const std::size_t batchSize = workers > 0 ? workers : audioArrays.size();
  // Loaded once here, so that the concurrent transcriptions find the models ready.
  if (!audioArrays.empty() && modelState_ != ModelState::loaded) loadModels();

  std::vector<Answer> answers;
  // Each group's futures are all waited on before the next group starts, so the slowest array
  // holds up its group.
  for (std::size_t first = 0; first < audioArrays.size(); first += batchSize) {
    const std::size_t last = std::min(audioArrays.size(), first + batchSize);
    std::vector<std::future<Answer>> running;
    for (std::size_t i = first; i < last; ++i) {
      // Every array of a group runs on its own thread; the captured references stay valid because
      // each future is waited on before the function returns.
      running.push_back(std::async(std::launch::async, [&, i] {
        // capture turns a thrown error into that array's failure, so one failing array does not
        // stop the others and answers keep input order.
        return Answer::capture(
            [&] { return runTranscription(audioArrays[i], decodeOptions[i], callback, stop); });
      }));
    }
    for (auto& answer : running) answers.push_back(answer.get());
  }
  return answers;
}

}  // namespace hushscribe::whisper
