/*
 * Builds the Whisper engine's configuration and decoding options from the user's choices, and
 * turns the engine's results into one trimmed transcript.
 */
#include "transcription/whisper_requests.h"

#include <string>

#include "transcription/transcriber_error.h"
#include "transcription/transcript_text.h"

namespace hushscribe {

whisper::SotterraConfig whisperEngineConfig(WhisperModelChoice modelChoice) {
  return {.model = std::string(engineModelName(modelChoice)),
          .verbose = false,
          .logLevel = whisper::Logging::LogLevel::error,
          .prewarm = true,
          .load = true,
          .download = true,
          .useBackgroundDownloadSession = false};
}

whisper::DecodingOptions whisperDecodingOptions(const LanguageMode& language) {
  return whisper::DecodingOptions::make(
      {.language = language.whisperCode, .withoutTimestamps = true},
      language == LanguageMode::automatic());
}

Transcript whisperTranscript(
    const std::vector<std::shared_ptr<whisper::TranscriptionResult>>& results) {
  std::string joined;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A space goes between results but not before the first, so the texts "a" and "b" join to "a
    // b".
    if (i > 0) joined.push_back(' ');
    joined.append(results[i]->text());
  }
  auto text = trimmedText(joined);
  if (text.empty()) throw TranscriberError(TranscriberError::Case::emptyResult);
  // front() is reached only when the text is non-empty, which takes at least one result, so an
  // empty vector throws above instead.
  return {std::move(text), results.front()->language()};
}

}  // namespace hushscribe
