/*
 * Turns the callback-taking transcribe and prepare into blocking calls: each callback fills a
 * promise, and the caller waits on its future, without running an event loop, until the callback
 * has run.
 */
#pragma once

#include <filesystem>
#include <future>

#include "transcription/transcriber.h"

namespace hushscribe::testing {

// A transcriber's calls, waited for.
inline Outcome<Transcript> transcribe(Transcriber& transcriber, const std::filesystem::path& file,
                                      const LanguageMode& language) {
  std::promise<Outcome<Transcript>> result;
  transcriber.transcribe(file, language,
                         [&](Outcome<Transcript> outcome) { result.set_value(outcome); });
  return result.get_future().get();
}

inline Outcome<> prepare(Transcriber& transcriber) {
  std::promise<Outcome<>> result;
  transcriber.prepare([&](Outcome<> outcome) { result.set_value(outcome); });
  return result.get_future().get();
}

}  // namespace hushscribe::testing
