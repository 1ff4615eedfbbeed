/*
 * An exception the transcribers throw when the engine's text trims to nothing; errorCase tells
 * which failure occurred.
 */
#pragma once

#include <stdexcept>

namespace hushscribe {

class TranscriberError : public std::runtime_error {
 public:
  enum class Case { emptyResult };

  explicit TranscriberError(Case c)
      : std::runtime_error("I did not hear usable text in this recording"), case_(c) {}

  Case errorCase() const { return case_; }

 private:
  Case case_;
};

}  // namespace hushscribe
