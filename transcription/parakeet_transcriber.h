#pragma once

#include <memory>
#include <optional>

#include "engines/common/serial_worker.h"
#include "transcription/transcriber.h"

namespace hushscribe {

namespace tidewell {
class AsrManager;
}

// Transcribes with the Parakeet engine. The models are fetched and loaded on first need and
// kept while the transcriber lives; calls run one at a time on a worker thread of its own, and
// completions are called on that thread.
class ParakeetTranscriber final : public Transcriber {
 public:
  ParakeetTranscriber();
  ~ParakeetTranscriber() override;

  void prepare(PrepareDone done) override;
  void transcribe(std::filesystem::path location, LanguageMode language,
                  TranscribeDone done) override;

 private:
  void prepareNow();
  Transcript transcribeNow(const std::filesystem::path& location, const LanguageMode& language,
                           std::stop_token stop);

  std::shared_ptr<tidewell::AsrManager> asrManager_;
  SerialWorker worker_;  // last: stops before the manager goes
};

}  // namespace hushscribe
