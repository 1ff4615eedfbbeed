#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hushscribe::tools {

// A small, deterministic Parakeet model set for tests, demonstrations and benchmarks. It honours
// the real models' input and output names, shapes and types, but hears only pure tones: each
// vocabulary piece has a tone, and the set emits that piece where its tone starts (a piece is
// not said twice in a row).
//
//   Preprocessor  audio_signal [1, 240000], audio_length [1] -> mel [1, pieces + 1, 188]
//                 (tone energies per 1280-sample frame), mel_length [1]
//   Encoder       mel, mel_length -> encoder [1, 1024, 188] (hidden element 0 = piece code of a
//                 tone onset, else 0), encoder_length [1]
//   Decoder       targets, target_length, h_in, c_in -> decoder [1, 640, 1], h_out, c_out
//   JointDecision encoder_step, decoder_step -> token_id, token_prob, duration
struct TonePiece {
  std::string text;  // vocabulary text, "▁" marks the start of a word
  int tokenId;
  double hertz;
};

const std::vector<TonePiece>& tonePieces();

// The pieces of "the quick brown fox jumps over the lazy dog", in order.
std::vector<std::string> pangramPieces();
inline constexpr const char* kPangram = "the quick brown fox jumps over the lazy dog";

// Writes the four model folders and "parakeet_vocab.json" into `repositoryFolder`.
void writeToneModelSet(const std::filesystem::path& repositoryFolder);

// Mono samples at `sampleRate` saying the pieces (texts from tonePieces()) once each: a tone of
// 0.32 s and 0.16 s of silence per piece, 0.2 s of silence in front and 0.4 s after.
std::vector<float> toneSpeech(const std::vector<std::string>& pieces, double sampleRate);

// `sentence` repeated until at least `seconds` long, in whole sentences.
std::vector<std::string> repeatedPieces(const std::vector<std::string>& sentence, double seconds);

// Writes samples as a 16-bit PCM WAVE file with `channels` identical channels.
void writeWave(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate,
               int channels = 1);

// Scripted decoder and joint models for decoding tests. The decoder answers a projection whose
// element 0 is tokenCodes[token] (0 for ids past the list) and adds 1 to every element of the
// hidden state. The joint looks up its decision in `decisions` at
// frameCode * tokenCodeCount + tokenCode, where frameCode is element 0 of the encoder step.
struct JointDecisionEntry {
  int token;
  double probability;
  int durationIndex;
};
// The tone set's joint table: (pieces + 1) frame codes by (pieces + 1) token codes.
std::vector<JointDecisionEntry> toneJointDecisions();

void writeScriptedDecoder(const std::filesystem::path& modelFolder,
                          const std::vector<double>& tokenCodes);
void writeScriptedJoint(const std::filesystem::path& modelFolder, int encoderHiddenSize,
                        int tokenCodeCount, const std::vector<JointDecisionEntry>& decisions);

}  // namespace hushscribe::tools
