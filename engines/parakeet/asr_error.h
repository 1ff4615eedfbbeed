#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace hushscribe::parakeet {

// Failures of the ASR manager, its decoder and its chunk processor.
class ASRError : public std::runtime_error {
 public:
  enum class Case {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
    modelCompilationFailed,
  };

  static ASRError processingFailed(const std::string& message);
  static ASRError unsupportedPlatform(const std::string& message);
  static ASRError streamingConversionFailed(const std::exception_ptr& underlying);
  static ASRError fileAccessFailed(const std::filesystem::path& url,
                                   const std::exception_ptr& underlying);
  static ASRError notInitialized();
  static ASRError invalidAudioData();
  static ASRError modelLoadFailed();
  static ASRError modelCompilationFailed();

  Case errorCase() const { return case_; }

 private:
  ASRError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}

  Case case_;
};

// The calling task was asked to stop; thrown at the decoder's and chunk scheduler's checkpoints.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The transcription was cancelled") {}
};

}  // namespace hushscribe::parakeet
