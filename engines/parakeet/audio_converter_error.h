#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace hushscribe::parakeet {

// Why turning audio into 16 kHz mono samples failed; what() is the text shown to the user.
class AudioConverterError : public std::runtime_error {
 public:
  enum class Case {
    conversionFailed,
    sampleBufferCopyFailed,
    failedToCreateConverter,
    failedToCreateBuffer,
    sampleBufferFormatMissing,
    failedToCreateSourceFormat,
  };

  // `underlying` is the description of the error that caused it, when there is one.
  static AudioConverterError conversionFailed(const std::optional<std::string>& underlying);
  static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
  static AudioConverterError failedToCreateConverter();
  static AudioConverterError failedToCreateBuffer();
  static AudioConverterError sampleBufferFormatMissing();
  static AudioConverterError failedToCreateSourceFormat();

  Case errorCase() const { return case_; }

 private:
  AudioConverterError(Case errorCase, const std::string& description)
      : std::runtime_error(description), case_(errorCase) {}

  Case case_;
};

}  // namespace hushscribe::parakeet
