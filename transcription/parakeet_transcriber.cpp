#include "transcription/parakeet_transcriber.h"

#include "engines/parakeet/asr_manager.h"
#include "engines/parakeet/asr_models.h"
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

ParakeetTranscriber::ParakeetTranscriber() = default;
ParakeetTranscriber::~ParakeetTranscriber() = default;

void ParakeetTranscriber::prepare(PrepareDone done) {
  worker_.post([this, done = std::move(done)](std::stop_token) {
    done(Outcome<>::capture([this] { prepareNow(); }));
  });
}

void ParakeetTranscriber::transcribe(std::filesystem::path location, LanguageMode language,
                                     TranscribeDone done) {
  worker_.post([this, location = std::move(location), language = std::move(language),
                done = std::move(done)](std::stop_token stop) {
    done(Outcome<Transcript>::capture(
        [&] { return transcribeNow(location, language, std::move(stop)); }));
  });
}

void ParakeetTranscriber::prepareNow() {
  if (asrManager_) return;
  using tidewell::AsrModels;
  const auto folder = AsrModels::download(std::nullopt, false, tidewell::AsrModelVersion::v3);
  auto models = AsrModels::load(folder, std::nullopt, tidewell::AsrModelVersion::v3);
  asrManager_ = std::make_shared<tidewell::AsrManager>(tidewell::ASRConfig::defaultConfig(),
                                                       std::move(models));
}

Transcript ParakeetTranscriber::transcribeNow(const std::filesystem::path& location,
                                              const LanguageMode& language, std::stop_token stop) {
  if (!asrManager_) prepareNow();
  if (!asrManager_) throw TranscriberError(TranscriberError::Case::emptyResult);
  tidewell::TdtDecoderState state(2);
  const auto result = asrManager_->transcribe(location, state, std::move(stop));
  auto text = trimmedText(result.text);
  if (text.empty()) throw TranscriberError(TranscriberError::Case::emptyResult);
  return {std::move(text), language.whisperCode.value_or("und")};
}

}  // namespace hushscribe
