#pragma once

#include <memory>

#include "engines/common/serial_worker.h"
#include "transcription/model_choice.h"
#include "transcription/transcriber.h"

namespace hushscribe {

// Transcribes with the Whisper engine in one model size. The engine is built on first need (its
// model downloaded when missing, then loaded) and kept while the transcriber lives; calls run one
// at a time on `worker`, which the program's Whisper transcribers share, and completions are
// called on that thread. Destroying the transcriber waits for nothing: its running call and its
// queued transcriptions still finish and report, its queued preparations are skipped, and the
// engine is let go on the worker after them.
class WhisperTranscriber final : public Transcriber {
 public:
  WhisperTranscriber(WhisperModelChoice modelChoice, std::shared_ptr<SerialWorker> worker);
  ~WhisperTranscriber() override;
  WhisperTranscriber(const WhisperTranscriber&) = delete;
  WhisperTranscriber& operator=(const WhisperTranscriber&) = delete;

  WhisperModelChoice modelChoice() const { return modelChoice_; }

  void prepare(PrepareDone done) override;
  void transcribe(std::filesystem::path location, LanguageMode language,
                  TranscribeDone done) override;

 private:
  class Session;

  WhisperModelChoice modelChoice_;
  std::shared_ptr<SerialWorker> worker_;
  // What the queued calls work on; each holds it, and so does the work that lets it go when the
  // transcriber is destroyed.
  std::shared_ptr<Session> session_;
};

}  // namespace hushscribe
