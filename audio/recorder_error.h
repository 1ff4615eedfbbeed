#pragma once

#include <stdexcept>

namespace hushscribe {

class RecorderError : public std::runtime_error {
 public:
  enum class Case { failedToStart, notRecording };

  explicit RecorderError(Case c) : std::runtime_error(descriptionOf(c)), case_(c) {}

  Case errorCase() const { return case_; }

 private:
  static const char* descriptionOf(Case c) {
    return c == Case::failedToStart ? "Could not start audio recording"
                                    : "No recording was in progress";
  }

  Case case_;
};

}  // namespace hushscribe
