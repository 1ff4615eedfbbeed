#pragma once

#include <stdexcept>

namespace hushscribe::whisper {

// A transcription stopped because its caller asked it to stop.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The transcription was cancelled") {}
};

}  // namespace hushscribe::whisper
