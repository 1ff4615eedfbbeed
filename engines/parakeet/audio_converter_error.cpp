/*
 * Builds each AudioConverterError case with its fixed user-facing text, pairing the case that
 * errorCase() returns with the message that what() returns. Only conversionFailed and
 * sampleBufferCopyFailed put caller data into the text.
 */
#include "engines/parakeet/audio_converter_error.h"

namespace hushscribe::parakeet {

AudioConverterError AudioConverterError::conversionFailed(
    const std::optional<std::string>& underlying) {
  // With no underlying description, the message ends in "Unknown error" instead of trailing off
  // after the colon.
  return {Case::conversionFailed,
          "Audio conversion failed: " + underlying.value_or("Unknown error")};
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
  // The status is written as a signed decimal number, so a negative status shows with its minus
  // sign.
  return {Case::sampleBufferCopyFailed,
          "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")"};
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
  return {Case::failedToCreateConverter, "Failed to create audio converter"};
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
  return {Case::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
  return {Case::sampleBufferFormatMissing,
          "Sample buffer is missing a valid audio format description."};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
  return {Case::failedToCreateSourceFormat,
          "Failed to create a source audio format description for CMSampleBuffer."};
}

}  // namespace hushscribe::parakeet
