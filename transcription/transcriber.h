#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "engines/common/outcome.h"
#include "transcription/language_mode.h"

namespace hushscribe {

struct Transcript {
  std::string text;          // trimmed at both ends, never empty
  std::string languageCode;  // the language of the text, as the engine names it ("en", "und")
};

// What the dictation controller transcribes with. An implementation runs its calls one at a time
// on a worker of its own and never blocks the caller; completions may arrive on any thread.
// Destroying one never waits for its engine on the destroying thread.
class Transcriber {
 public:
  using PrepareDone = std::function<void(Outcome<>)>;
  using TranscribeDone = std::function<void(Outcome<Transcript>)>;

  virtual ~Transcriber() = default;

  // Makes the engine ready: downloads the model files if they are missing and loads them.
  virtual void prepare(PrepareDone done) = 0;
  virtual void transcribe(std::filesystem::path location, LanguageMode language,
                          TranscribeDone done) = 0;
};

}  // namespace hushscribe
