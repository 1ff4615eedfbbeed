#include "transcription/whisper_transcriber.h"

#include <atomic>
#include <stop_token>

#include "engines/whisper/sotterra.h"
#include "transcription/whisper_requests.h"

namespace hushscribe {

// The engine of one transcriber. Retired when the transcriber goes: a preparation then has nobody
// to be ready for, while a transcription still has someone waiting for its text.
class WhisperTranscriber::Session {
 public:
  explicit Session(WhisperModelChoice modelChoice) : modelChoice_(modelChoice) {}

  whisper::Sotterra& prepare() {
    if (!sotterra_) {
      sotterra_ = std::make_unique<whisper::Sotterra>(whisperEngineConfig(modelChoice_));
    }
    return *sotterra_;
  }

  Transcript transcribe(const std::filesystem::path& location, const LanguageMode& language,
                        const std::stop_token& stop) {
    auto& engine = prepare();
    return whisperTranscript(
        engine.transcribe(location, whisperDecodingOptions(language), {}, stop));
  }

  void retire() { retired_ = true; }
  bool isRetired() const { return retired_; }

 private:
  WhisperModelChoice modelChoice_;
  std::unique_ptr<whisper::Sotterra> sotterra_;
  std::atomic<bool> retired_ = false;
};

WhisperTranscriber::WhisperTranscriber(WhisperModelChoice modelChoice,
                                       std::shared_ptr<SerialWorker> worker)
    : modelChoice_(modelChoice),
      worker_(std::move(worker)),
      session_(std::make_shared<Session>(modelChoice)) {}

WhisperTranscriber::~WhisperTranscriber() {
  session_->retire();
  // The session's last owner is this piece of work, queued behind the calls already posted: the
  // engine is let go on the worker, never on the thread that drops the transcriber.
  worker_->post([session = std::move(session_)](const std::stop_token&) {});
}

void WhisperTranscriber::prepare(PrepareDone done) {
  worker_->post([session = session_, done = std::move(done)](const std::stop_token&) {
    if (session->isRetired()) return;
    done(Outcome<>::capture([&] { session->prepare(); }));
  });
}

void WhisperTranscriber::transcribe(std::filesystem::path location, LanguageMode language,
                                    TranscribeDone done) {
  worker_->post([session = session_, location = std::move(location), language = std::move(language),
                 done = std::move(done)](const std::stop_token& stop) {
    done(Outcome<Transcript>::capture(
        [&] { return session->transcribe(location, language, stop); }));
  });
}

}  // namespace hushscribe
