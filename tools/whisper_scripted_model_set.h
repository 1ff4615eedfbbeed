#pragma once

#include <filesystem>
#include <string>

namespace hushscribe::tools {

// A small Whisper model set for tests and demonstrations: the mel spectrogram and audio encoder of
// the builders' "test" shape (1 s windows, 64-wide embeddings) and a scripted text decoder that
// hears "German" when asked for the language and then says kWhisperSentence in every window, with
// the 64-token tokenizer it speaks ("tokenizer.json"). Transcribing any recording of n seconds
// (n ≥ 2) gives the sentence n − 1 times, one window per second but the last.
inline constexpr const char* kWhisperSentence = "the quick brown fox jumps over the lazy dog";
inline constexpr const char* kWhisperDetectedLanguage = "de";

// Writes the models and the tokenizer into `modelFolder` (created).
void writeWhisperScriptedModelSet(const std::filesystem::path& modelFolder);

}  // namespace hushscribe::tools
