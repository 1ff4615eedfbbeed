/*
 * Builds a small Parakeet-shaped model set that turns pure tones into vocabulary pieces, and the
 * audio that drives it. The preprocessor scores each 1280-sample frame by the energy of every
 * piece's tone, next to a fixed silence level. The encoder keeps the winning code only on frames
 * where it changes. The scripted decoder maps the last emitted token id back to a code, and the
 * joint looks up its answer in a table indexed by both codes. tonePieces() supplies the texts, ids
 * and frequencies shared by every writer and by toneSpeech, so graphs, vocabulary and audio agree.
 */
#include "tools/tone_model_set.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "engines/runtime/graph_builder.h"

namespace hushscribe::tools {
namespace {

using runtime::DataType;
using runtime::GraphBuilder;

constexpr std::int64_t kWindow = 240000;
constexpr std::int64_t kFrame = 1280;
// Rounded up: 240000 / 1280 is 187.5, so 188 frames, and 188 × 1280 − 240000 = 640 samples of zero
// padding.
constexpr std::int64_t kFrames = (kWindow + kFrame - 1) / kFrame;  // 188
constexpr std::int64_t kEncoderHidden = 1024;
constexpr std::int64_t kProjection = 640;
constexpr int kVocabularySize = 8193;  // 8192 pieces and the blank
constexpr int kBlank = 8192;
// Fixed score of the silence class. A full-frame tone at kAmplitude 0.3 scores 0.3² = 0.09 and
// beats it.
constexpr double kSilenceEnergy = 0.01;  // amplitude 0.1 over a whole frame
// At 16000 Hz this gives 5120 tone samples (4 frames), 2560 gap samples, 6400 tail samples and
// 3200 lead samples. The lead is 2.5 frames, so tones straddle frame edges.
constexpr double kToneSeconds = 0.32, kGapSeconds = 0.16, kLeadSeconds = 0.2, kTailSeconds = 0.4;
constexpr double kAmplitude = 0.3;

std::vector<double> oneHot(std::int64_t size) {
  std::vector<double> values(static_cast<std::size_t>(size), 0.0);
  values[0] = 1.0;
  return values;
}

// Values x, taken as whole numbers, as 1 where x != previous x along the frames, else 0.
GraphBuilder::Value changedFromPrevious(GraphBuilder& g, GraphBuilder::Value codes) {
  // Shifts the codes one frame later with 0 in front, so frame 0 counts as changed whenever its
  // code is not silence.
  const auto previous = g.concat({g.constant("first_previous", {1, 1}, std::vector<double>{0.0}),
                                  g.slice(codes, {0, 0}, {1, kFrames - 1})},
                                 1);
  const auto difference = g.sub(codes, previous);
  const auto minusOne = g.constant("minus_one", {1}, std::vector<double>{-1.0});
  const auto one = g.constant("one", {1}, std::vector<double>{1.0});
  const auto magnitude = g.add(g.relu(difference), g.relu(g.mul(difference, minusOne)));
  // For m ≥ 0, 1 − relu(1 − m) is min(1, m), which is 1 on any change of whole-number codes.
  // Example: codes [0, 3, 3, 0, 5] against previous [0, 0, 3, 3, 0] give magnitudes [0, 3, 0, 3,
  // 5] and the result [0, 1, 0, 1, 1].
  return g.sub(one, g.relu(g.sub(one, magnitude)));
}

void writePreprocessor(const std::filesystem::path& folder) {
  const auto& pieces = tonePieces();
  const auto count = static_cast<std::int64_t>(pieces.size());
  GraphBuilder g;
  const auto audio = g.input("audio_signal", DataType::float32, {1, kWindow});
  const auto length = g.input("audio_length", DataType::int32, {1});
  const auto padding =
      g.constant("frame_padding", {1, kFrames * kFrame - kWindow},
                 std::vector<double>(static_cast<std::size_t>(kFrames * kFrame - kWindow), 0.0));
  // Padding to 188 whole frames is what lets the reshape match the element count: 240640 = 188 ×
  // 1280.
  const auto frames = g.reshape(g.concat({audio, padding}, 1), {kFrames, kFrame});

  // Sine and cosine rows per tone, scaled so that a full-frame tone projects to its amplitude.
  std::vector<double> basis;
  // pairing is [count, 2·count]. Row k has ones at columns 2k and 2k + 1, so it sums tone k's
  // squared sine and cosine projections into one energy.
  std::vector<double> pairing(static_cast<std::size_t>(count * 2 * count), 0.0);
  for (std::int64_t k = 0; k < count; ++k) {
    for (const bool cosine : {false, true}) {
      for (std::int64_t n = 0; n < kFrame; ++n) {
        const double phase = 2 * std::numbers::pi * pieces[static_cast<std::size_t>(k)].hertz *
                             static_cast<double>(n) / 16000.0;
        // Scaling by 2 / 1280 makes a full-frame tone A·sin(ωn + φ) project to A·cos φ and A·sin
        // φ, so its paired energy is A² whatever the phase. The basis assumes 16000 Hz audio.
        basis.push_back((cosine ? std::cos(phase) : std::sin(phase)) * 2.0 / kFrame);
      }
    }
    pairing[static_cast<std::size_t>(k * 2 * count + 2 * k)] = 1.0;
    pairing[static_cast<std::size_t>(k * 2 * count + 2 * k + 1)] = 1.0;
  }
  const auto projected = g.linear(frames, g.constant("tone_basis", {2 * count, kFrame}, basis));
  const auto energies =
      g.linear(g.mul(projected, projected), g.constant("tone_pairs", {count, 2 * count}, pairing));
  const auto silence =
      g.constant("silence_energy", {kFrames, 1},
                 std::vector<double>(static_cast<std::size_t>(kFrames), kSilenceEnergy));
  // Silence is column 0, so an argmax of 0 means silence and k + 1 means piece k.
  const auto classes = g.concat({silence, energies}, 1);  // [188, pieces + 1]
  g.output("mel", g.reshape(g.transpose(classes, {1, 0}), {1, count + 1, kFrames}));

  // Adding 1279 before dividing by 1280 makes a partial frame count as whole once the int32 cast
  // drops the fraction. For example, 240000 samples give about 188.5, hence 188, and 1 sample
  // gives 1.
  const auto frameCount =
      g.div(g.add(g.cast(length, DataType::float32),
                  g.constant("frame_round_up", {1}, std::vector<double>{kFrame - 1.0})),
            g.constant("frame_samples", {1}, std::vector<double>{static_cast<double>(kFrame)}));
  g.output("mel_length", g.cast(frameCount, DataType::int32));
  g.save(folder);
}

// A tone held over several frames yields its code once, at its first frame.
void writeEncoder(const std::filesystem::path& folder) {
  const auto count = static_cast<std::int64_t>(tonePieces().size());
  GraphBuilder g;
  const auto mel = g.input("mel", DataType::float32, {1, count + 1, kFrames});
  const auto melLength = g.input("mel_length", DataType::int32, {1});
  const auto codes = g.cast(g.argmax(mel, 1), DataType::float32);  // [1, 188]
  const auto onsets = g.mul(codes, changedFromPrevious(g, codes));
  const auto spread = g.constant("hidden_one_hot", {1, kEncoderHidden, 1}, oneHot(kEncoderHidden));
  // Broadcasting [1, 1, 188] by the [1, 1024, 1] one-hot puts the onset codes in hidden row 0,
  // where writeScriptedJoint reads the frame code, and zeros in the other rows.
  g.output("encoder", g.mul(g.reshape(onsets, {1, 1, kFrames}), spread));
  g.output("encoder_length", g.add(melLength, g.constant("no_change", {1}, std::vector<double>{0.0},
                                                         DataType::int32)));
  g.save(folder);
}

void writeVocabulary(const std::filesystem::path& file) {
  nlohmann::json vocabulary = nlohmann::json::object();
  for (const auto& piece : tonePieces()) vocabulary[std::to_string(piece.tokenId)] = piece.text;
  std::ofstream(file) << vocabulary.dump(2);
}

}  // namespace

const std::vector<TonePiece>& tonePieces() {
  static const std::vector<TonePiece> pieces = [] {
    const std::vector<std::string> texts = {"▁the", "▁quick", "▁brown", "▁fox", "▁jump",
                                            "s",    "▁over",  "▁lazy",  "▁dog"};
    std::vector<TonePiece> all;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      // Whole multiples of 12.5 Hz complete whole cycles in a frame, so the tones stay apart.
      all.push_back({texts[k], 100 + static_cast<int>(k), 500.0 + 150.0 * static_cast<double>(k)});
    }
    return all;
  }();
  return pieces;
}

std::vector<std::string> pangramPieces() {
  return {"▁the", "▁quick", "▁brown", "▁fox", "▁jump", "s", "▁over", "▁the", "▁lazy", "▁dog"};
}

void writeToneModelSet(const std::filesystem::path& repositoryFolder) {
  std::filesystem::create_directories(repositoryFolder);
  writePreprocessor(repositoryFolder / "Preprocessor.mlmodelc");
  writeEncoder(repositoryFolder / "Encoder.mlmodelc");

  // Piece k has token code k + 1, and its onset frames carry frame code k + 1. An onset emits
  // its piece for one frame unless that piece was the last one emitted, as a real prediction
  // network would keep a final frame that is looked at again from saying the piece twice.
  const auto& pieces = tonePieces();
  // Code 0 stands for silence or for no piece emitted yet. Codes 1 to 9 are the nine pieces, so
  // there are 10 codes in all.
  const int codes = static_cast<int>(pieces.size()) + 1;
  std::vector<double> tokenCodes(kVocabularySize, 0.0);
  for (int k = 0; k + 1 < codes; ++k) {
    tokenCodes[static_cast<std::size_t>(pieces[static_cast<std::size_t>(k)].tokenId)] = k + 1;
  }
  writeScriptedDecoder(repositoryFolder / "Decoder.mlmodelc", tokenCodes);
  writeScriptedJoint(repositoryFolder / "JointDecision.mlmodelc", kEncoderHidden, codes,
                     toneJointDecisions());
  writeVocabulary(repositoryFolder / "parakeet_vocab.json");
}

// Row-major table of 10 × 10 = 100 entries at frameCode · 10 + tokenCode, which is the layout
// writeScriptedJoint indexes.
std::vector<JointDecisionEntry> toneJointDecisions() {
  const auto& pieces = tonePieces();
  const int codes = static_cast<int>(pieces.size()) + 1;
  std::vector<JointDecisionEntry> decisions;
  for (int frameCode = 0; frameCode < codes; ++frameCode) {
    for (int tokenCode = 0; tokenCode < codes; ++tokenCode) {
      // An onset of the piece last emitted answers blank, just like a frame with no onset. For
      // example, frame code 4 after token code 4 is swallowed.
      if (frameCode == 0 || frameCode == tokenCode) {
        decisions.push_back({kBlank, 0.95, 0});
      } else {
        const auto& piece = pieces[static_cast<std::size_t>(frameCode - 1)];
        // The probability falls by 0.01 per code. Frame code 3 with token code 0 sits at index 30
        // and emits id 102 ("▁brown") at 0.88 with duration index 1.
        decisions.push_back({piece.tokenId, 0.9 - 0.01 * (frameCode - 1), 1});
      }
    }
  }
  return decisions;
}

// The output depends only on the target id, whose code is gathered from an 8193-entry table; ids
// past a shorter tokenCodes list read 0.
void writeScriptedDecoder(const std::filesystem::path& modelFolder,
                          const std::vector<double>& tokenCodes) {
  std::vector<double> codes(kVocabularySize, 0.0);
  std::copy_n(tokenCodes.begin(), std::min<std::size_t>(tokenCodes.size(), codes.size()),
              codes.begin());
  GraphBuilder g;
  const auto targets = g.input("targets", DataType::int32, {1, 1});
  const auto targetLength = g.input("target_length", DataType::int32, {1});
  const auto hidden = g.input("h_in", DataType::float32, {2, 1, kProjection});
  const auto cell = g.input("c_in", DataType::float32, {2, 1, kProjection});
  const auto code = g.gather(g.constant("token_codes", {kVocabularySize}, codes), targets);
  // target_length is always 1: multiplying by it keeps the input part of the graph.
  const auto scaled = g.mul(code, g.cast(targetLength, DataType::float32));
  const auto spread = g.constant("projection_one_hot", {1, kProjection, 1}, oneHot(kProjection));
  g.output("decoder", g.mul(g.reshape(scaled, {1, 1, 1}), spread));
  // Every element of h_out is h_in + 1, so n calls from zeros leave n. c_out passes c_in through
  // by adding 0.
  g.output("h_out", g.add(hidden, g.constant("step", {1}, std::vector<double>{1.0})));
  g.output("c_out", g.add(cell, g.constant("keep", {1}, std::vector<double>{0.0})));
  g.save(modelFolder);
}

// Only element 0 of each input is read. decisions must hold at least tokenCodeCount² entries in
// row-major order, and both codes must be whole numbers below tokenCodeCount.
void writeScriptedJoint(const std::filesystem::path& modelFolder, int encoderHiddenSize,
                        int tokenCodeCount, const std::vector<JointDecisionEntry>& decisions) {
  std::vector<double> tokens, probabilities, durations;
  for (const auto& decision : decisions) {
    tokens.push_back(decision.token);
    probabilities.push_back(decision.probability);
    durations.push_back(decision.durationIndex);
  }
  const auto entries = static_cast<std::int64_t>(decisions.size());
  GraphBuilder g;
  const auto encoderStep = g.input("encoder_step", DataType::float32, {1, encoderHiddenSize, 1});
  const auto decoderStep = g.input("decoder_step", DataType::float32, {1, kProjection, 1});
  const auto frameCode = g.slice(encoderStep, {0, 0, 0}, {1, 1, 1});
  const auto tokenCode = g.slice(decoderStep, {0, 0, 0}, {1, 1, 1});
  const auto row = g.mul(
      frameCode, g.constant("token_code_count", {1}, std::vector<double>{double(tokenCodeCount)}));
  // With 10 codes, frame code 3 and token code 0 give index 30. The float sum is cast to int32 for
  // the gathers.
  const auto index = g.cast(g.add(row, tokenCode), DataType::int32);  // [1, 1, 1]
  g.output("token_id", g.gather(g.constant("tokens", {entries}, tokens, DataType::int32), index));
  g.output("token_prob", g.gather(g.constant("probabilities", {entries}, probabilities), index));
  g.output("duration",
           g.gather(g.constant("durations", {entries}, durations, DataType::int32), index));
  g.save(modelFolder);
}

std::vector<float> toneSpeech(const std::vector<std::string>& pieces, double sampleRate) {
  std::map<std::string, double> hertzOf;
  for (const auto& piece : tonePieces()) hertzOf[piece.text] = piece.hertz;
  const auto samplesFor = [&](double seconds) {
    return static_cast<std::size_t>(std::lround(seconds * sampleRate));
  };
  std::vector<float> samples(samplesFor(kLeadSeconds), 0.0f);
  for (const auto& piece : pieces) {
    const auto found = hertzOf.find(piece);
    if (found == hertzOf.end()) throw std::invalid_argument("No tone for the piece " + piece);
    const auto toneLength = samplesFor(kToneSeconds);
    for (std::size_t n = 0; n < toneLength; ++n) {
      samples.push_back(
          static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * found->second *
                                                   static_cast<double>(n) / sampleRate)));
    }
    // The gap follows every piece, the last included. At 16000 Hz the pangram totals 3200 + 10 ×
    // 7680 + 6400 = 86400 samples, which is 5.4 s.
    samples.resize(samples.size() + samplesFor(kGapSeconds), 0.0f);
  }
  samples.resize(samples.size() + samplesFor(kTailSeconds), 0.0f);
  return samples;
}

// Adds whole sentences (0.48 s per piece, plus 0.6 s of lead and tail) while the total is below
// seconds. Example: the 10-piece pangram for 10 s adds at totals 0.6 and 5.4 and stops at 10.2,
// giving 2 sentences. When seconds ≤ 0.6 the result is empty.
std::vector<std::string> repeatedPieces(const std::vector<std::string>& sentence, double seconds) {
  const double sentenceSeconds =
      static_cast<double>(sentence.size()) * (kToneSeconds + kGapSeconds);
  std::vector<std::string> pieces;
  for (std::size_t sentences = 0;
       kLeadSeconds + kTailSeconds + static_cast<double>(sentences) * sentenceSeconds < seconds;
       ++sentences) {
    pieces.insert(pieces.end(), sentence.begin(), sentence.end());
  }
  return pieces;
}

void writeWave(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate,
               int channels) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    throw std::runtime_error("Cannot write " + path.string() + ": " + sf_strerror(nullptr));
  }
  std::vector<float> frames;
  frames.reserve(samples.size() * static_cast<std::size_t>(channels));
  for (const float sample : samples)
    frames.insert(frames.end(), static_cast<std::size_t>(channels), sample);
  // sf_writef_float counts frames, so it gets samples.size(), not the interleaved frames.size().
  const auto written =
      sf_writef_float(file, frames.data(), static_cast<sf_count_t>(samples.size()));
  // The file is closed before the count is checked, so a short write still releases the handle.
  sf_close(file);
  if (written != static_cast<sf_count_t>(samples.size())) {
    throw std::runtime_error("Cannot write " + path.string());
  }
}

}  // namespace hushscribe::tools
