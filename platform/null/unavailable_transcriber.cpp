#include "platform/null/unavailable_transcriber.h"

#include <stdexcept>

namespace hushscribe {
namespace {

class UnavailableTranscriber final : public Transcriber {
 public:
  void prepare(PrepareDone done) override { done(Outcome<>::failure(unavailable())); }
  void transcribe(std::filesystem::path, LanguageMode, TranscribeDone done) override {
    done(Outcome<Transcript>::failure(unavailable()));
  }

 private:
  static std::exception_ptr unavailable() {
    return std::make_exception_ptr(
        std::runtime_error("No speech engine is available in this build"));
  }
};

}  // namespace

std::shared_ptr<Transcriber> makeUnavailableTranscriber() {
  return std::make_shared<UnavailableTranscriber>();
}

}  // namespace hushscribe
