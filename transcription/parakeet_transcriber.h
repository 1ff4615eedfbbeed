#pragma once

#include <memory>

#include "transcription/transcriber.h"

namespace hushscribe {

namespace parakeet {
class ParakeetEngineWorker;
}

// Transcribes with the Parakeet engine. The models are taken from the engine's store on first
// need and kept while the transcriber lives; calls run one at a time on the engine's worker,
// which the program's other Parakeet transcribers and the model update share, and completions
// are called on that thread. Destroying the transcriber waits for nothing: its running call and
// its queued transcriptions still finish and report, its queued preparations are skipped (their
// completions never called), and the models are let go on the worker after them. Only the
// worker's own stop (the program ending) cuts a call short.
class ParakeetTranscriber final : public Transcriber {
 public:
  explicit ParakeetTranscriber(std::shared_ptr<parakeet::ParakeetEngineWorker> engine);
  ~ParakeetTranscriber() override;
  ParakeetTranscriber(const ParakeetTranscriber&) = delete;
  ParakeetTranscriber& operator=(const ParakeetTranscriber&) = delete;

  void prepare(PrepareDone done) override;
  void transcribe(std::filesystem::path location, LanguageMode language,
                  TranscribeDone done) override;

 private:
  class Session;
  template <typename Call>
  void post(Call call);

  std::shared_ptr<parakeet::ParakeetEngineWorker> engine_;
  // What the queued calls work on; each holds it, and so does the work that lets it go when the
  // transcriber is destroyed.
  std::shared_ptr<Session> session_;
};

}  // namespace hushscribe
