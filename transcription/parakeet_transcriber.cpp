#include "transcription/parakeet_transcriber.h"

#include <stop_token>

#include "engines/parakeet/asr_manager.h"
#include "engines/parakeet/parakeet_engine_worker.h"
#include "transcription/transcriber_error.h"

namespace hushscribe {
namespace {

std::string trimmedText(const std::string& text) {
  constexpr const char* kWhiteSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

// The loaded engine of one transcriber and the stop request of its calls.
class ParakeetTranscriber::Session {
 public:
  void prepare(parakeet::ParakeetModelStore& store) {
    if (asrManager_) return;
    asrManager_ = std::make_unique<parakeet::AsrManager>(parakeet::ASRConfig{}, store.takeModels());
  }

  Transcript transcribe(parakeet::ParakeetModelStore& store, const std::filesystem::path& location,
                        const LanguageMode& language) {
    prepare(store);
    parakeet::TdtDecoderState state(asrManager_->decoderLayerCount());
    const auto result = asrManager_->transcribe(location, state, stop_.get_token());
    auto text = trimmedText(result.text);
    if (text.empty()) throw TranscriberError(TranscriberError::Case::emptyResult);
    return {std::move(text), language.whisperCode.value_or("und")};
  }

  void requestStop() { stop_.request_stop(); }

 private:
  std::unique_ptr<parakeet::AsrManager> asrManager_;
  std::stop_source stop_;
};

ParakeetTranscriber::ParakeetTranscriber(std::shared_ptr<parakeet::ParakeetEngineWorker> engine)
    : engine_(std::move(engine)), session_(std::make_shared<Session>()) {}

ParakeetTranscriber::~ParakeetTranscriber() { session_->requestStop(); }

template <typename Call>
void ParakeetTranscriber::post(Call call) {
  engine_->post([session = std::weak_ptr<Session>(session_), call = std::move(call)](
                    parakeet::ParakeetModelStore& store, std::stop_token workerStop) mutable {
    const auto running = session.lock();
    if (!running) return;  // the transcriber is gone and nobody waits for the result
    // The worker stops when the program ends: the call stops with it.
    const std::stop_callback forward(workerStop, [&] { running->requestStop(); });
    call(*running, store);
  });
}

void ParakeetTranscriber::prepare(PrepareDone done) {
  post([done = std::move(done)](Session& session, parakeet::ParakeetModelStore& store) {
    done(Outcome<>::capture([&] { session.prepare(store); }));
  });
}

void ParakeetTranscriber::transcribe(std::filesystem::path location, LanguageMode language,
                                     TranscribeDone done) {
  post([location = std::move(location), language = std::move(language), done = std::move(done)](
           Session& session, parakeet::ParakeetModelStore& store) {
    done(Outcome<Transcript>::capture(
        [&] { return session.transcribe(store, location, language); }));
  });
}

}  // namespace hushscribe
