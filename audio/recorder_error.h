/*
 * Errors the audio recorder throws, each tied to one of three cases whose text becomes the
 * exception's message.
 */
#pragma once

#include <stdexcept>

namespace hushscribe {

class RecorderError : public std::runtime_error {
 public:
  enum class Case { failedToStart, notRecording, inputLost };

  // The message comes from descriptionOf, so what() always describes the stored case.
  explicit RecorderError(Case c) : std::runtime_error(descriptionOf(c)), case_(c) {}

  Case errorCase() const { return case_; }

 private:
  static const char* descriptionOf(Case c) {
    switch (c) {
      case Case::failedToStart:
        return "Could not start audio recording";
      case Case::notRecording:
        return "No recording was in progress";
      case Case::inputLost:
        return "The recording stopped: the microphone is no longer available.";
    }
    return "";
  }

  Case case_;
};

}  // namespace hushscribe
