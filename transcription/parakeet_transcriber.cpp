#include "transcription/parakeet_transcriber.h"

#include <atomic>
#include <stop_token>

#include "engines/parakeet/asr_manager.h"
#include "engines/parakeet/parakeet_engine_worker.h"
#include "transcription/transcriber_error.h"
#include "transcription/transcript_text.h"

namespace hushscribe {

// The loaded engine of one transcriber. Retired when the transcriber goes: a preparation then has
// nobody to be ready for, while a transcription still has someone waiting for its text.
class ParakeetTranscriber::Session {
 public:
  void prepare(parakeet::ParakeetModelStore& store, const std::stop_token& stop) {
    if (asrManager_) return;
    asrManager_ =
        std::make_unique<parakeet::AsrManager>(parakeet::ASRConfig{}, store.takeModels({}, stop));
  }

  Transcript transcribe(parakeet::ParakeetModelStore& store, const std::filesystem::path& location,
                        const LanguageMode& language, const std::stop_token& stop) {
    prepare(store, stop);
    parakeet::TdtDecoderState state(asrManager_->decoderLayerCount());
    const auto result = asrManager_->transcribe(location, state, stop);
    auto text = trimmedText(result.text);
    if (text.empty()) throw TranscriberError(TranscriberError::Case::emptyResult);
    return {std::move(text), language.whisperCode.value_or("und")};
  }

  void retire() { retired_ = true; }
  bool isRetired() const { return retired_; }

 private:
  std::unique_ptr<parakeet::AsrManager> asrManager_;
  std::atomic<bool> retired_ = false;
};

ParakeetTranscriber::ParakeetTranscriber(std::shared_ptr<parakeet::ParakeetEngineWorker> engine)
    : engine_(std::move(engine)), session_(std::make_shared<Session>()) {}

ParakeetTranscriber::~ParakeetTranscriber() {
  session_->retire();
  // The session's last owner is this piece of work, queued behind the calls already posted: the
  // models are let go on the engine's worker, never on the thread that drops the transcriber.
  engine_->post(
      [session = std::move(session_)](parakeet::ParakeetModelStore&, const std::stop_token&) {});
}

template <typename Call>
void ParakeetTranscriber::post(Call call) {
  engine_->post([session = session_, call = std::move(call)](parakeet::ParakeetModelStore& store,
                                                             const std::stop_token& stop) mutable {
    call(*session, store, stop);
  });
}

void ParakeetTranscriber::prepare(PrepareDone done) {
  post([done = std::move(done)](Session& session, parakeet::ParakeetModelStore& store,
                                const std::stop_token& stop) {
    if (session.isRetired()) return;
    done(Outcome<>::capture([&] { session.prepare(store, stop); }));
  });
}

void ParakeetTranscriber::transcribe(std::filesystem::path location, LanguageMode language,
                                     TranscribeDone done) {
  post([location = std::move(location), language = std::move(language), done = std::move(done)](
           Session& session, parakeet::ParakeetModelStore& store, const std::stop_token& stop) {
    done(Outcome<Transcript>::capture(
        [&] { return session.transcribe(store, location, language, stop); }));
  });
}

}  // namespace hushscribe
