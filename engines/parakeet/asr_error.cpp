/*
 * Builds each ASRError from its Case and a readable message. The stream and file cases append the
 * text of the underlying exception, as described by describe(), after a fixed lead-in, and
 * fileAccessFailed also names the path. The other cases carry fixed messages, or the caller's
 * message, which processingFailed prefixes.
 */
#include "engines/parakeet/asr_error.h"

#include "engines/common/outcome.h"

namespace hushscribe::parakeet {

ASRError ASRError::processingFailed(const std::string& message) {
  return {Case::processingFailed, "ASR processing failed: " + message};
}
// The caller's message is used unchanged, with no prefix.
ASRError ASRError::unsupportedPlatform(const std::string& message) {
  return {Case::unsupportedPlatform, message};
}
ASRError ASRError::streamingConversionFailed(const std::exception_ptr& underlying) {
  return {Case::streamingConversionFailed,
          "Streaming audio conversion failed: " + describe(underlying)};
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& url,
                                    const std::exception_ptr& underlying) {
  // The path is written with path::string(), before the underlying error's text.
  return {Case::fileAccessFailed,
          "Failed to access audio file at " + url.string() + ": " + describe(underlying)};
}
ASRError ASRError::notInitialized() {
  return {Case::notInitialized, "AsrManager not initialized. Call initialize() first."};
}
ASRError ASRError::invalidAudioData() {
  return {Case::invalidAudioData,
          "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}
ASRError ASRError::modelLoadFailed() {
  return {Case::modelLoadFailed, "Failed to load Parakeet models."};
}
ASRError ASRError::modelCompilationFailed() {
  return {Case::modelCompilationFailed, "Model compilation failed after recovery attempts."};
}

}  // namespace hushscribe::parakeet
