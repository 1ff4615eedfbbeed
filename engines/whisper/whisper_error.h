#pragma once

#include <stdexcept>
#include <string>

namespace hushscribe::whisper {

// A failure of the Whisper engine: a case and the message shown to the user, which is also what().
class WhisperError : public std::runtime_error {
 public:
  enum class Case {
    tokenizerUnavailable,
    modelsUnavailable,
    prefillFailed,
    audioProcessingFailed,
    decodingLogitsFailed,
    segmentingFailed,
    loadAudioFailed,
    prepareDecoderInputsFailed,
    transcriptionFailed,
    decodingFailed,
    microphoneUnavailable,
    initializationError,
  };

  WhisperError(Case errorCase, const std::string& message)
      : std::runtime_error(message), case_(errorCase) {}

  static WhisperError tokenizerUnavailable(const std::string& message) {
    return {Case::tokenizerUnavailable, message};
  }
  static WhisperError modelsUnavailable(const std::string& message) {
    return {Case::modelsUnavailable, message};
  }
  static WhisperError audioProcessingFailed(const std::string& message) {
    return {Case::audioProcessingFailed, message};
  }
  static WhisperError loadAudioFailed(const std::string& message) {
    return {Case::loadAudioFailed, message};
  }

  Case errorCase() const { return case_; }
  std::string message() const { return what(); }
  // The message, logged at error level on the way out, as the engine reports its failures.
  std::string description() const;

  friend bool operator==(const WhisperError& a, const WhisperError& b) {
    return a.case_ == b.case_ && a.message() == b.message();
  }

 private:
  Case case_;
};

}  // namespace hushscribe::whisper
