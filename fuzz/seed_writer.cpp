// Writes the seeds of the fuzz targets whose inputs the program's own writers make: model files,
// a tokenizer file, sound files and a hotkey binding. Usage: hushscribe_fuzz_seed_writer CORPUS
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/runtime/format/model_file.h"
#include "engines/runtime/graph_builder.h"
#include "hotkeys/hotkey_binding.h"
#include "tests/engines/common/tokenizer/fixture_tokenizer.h"

using namespace hushscribe;
namespace fs = std::filesystem;

namespace {

// Truncates, so rerunning the writer replaces an earlier seed rather than appending to it.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Only the model file itself is a seed: the folder around it is the fuzz target's.
void saveModelSeed(const runtime::GraphBuilder& builder, const fs::path& corpus,
                   const std::string& name) {
  // save writes a whole folder. The data file is moved out and the folder deleted, so
  // corpus/"layers.mlmodelc"/<data file> ends up as the single file corpus/"layers".
  const auto folder = corpus / (name + ".mlmodelc");
  builder.save(folder);
  fs::rename(folder / runtime::format::kModelDataFileName, corpus / name);
  fs::remove_all(folder);
}

// A small network of the kinds of ops the engines use, with float16 and int8 weights.
runtime::GraphBuilder layerModel() {
  using runtime::DataType;
  runtime::GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {2, 4});
  // Twelve values fill the {3, 4} shape and are stored as float16.
  const std::vector<double> weights{0.5, -0.25, 1, 0, 0.125, 2, -1, 0.75, 1, 1, -0.5, 0.25};
  const auto w = g.constant("w", {3, 4}, weights, DataType::float16);
  const std::vector<std::int8_t> codes{1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12};
  const auto q = g.constant("q", DataType::int8, {3, 4}, std::as_bytes(std::span(codes)));
  const std::vector<double> scales{0.5, 0.25, 0.125};
  const auto s = g.constant("s", {3}, scales);
  // Sums a float16 linear and an int8 quantized linear of the same input, so both weight kinds are
  // exercised in one graph.
  const auto hidden = g.add(g.linear(x, w), g.quantizedLinear(x, q, s, std::nullopt));
  g.output("y", g.softmax(g.layerNorm(g.gelu(hidden), std::nullopt, std::nullopt), -1));
  // A second output, the argmax of the values before activation, so the seed has two outputs and
  // an integer result.
  g.output("best", g.argmax(hidden, -1));
  return g;
}

// y = x · factor, with a length variant that doubles instead.
runtime::GraphBuilder scaledModel(double factor) {
  using runtime::DataType;
  runtime::GraphBuilder g;
  const auto x = g.input("x", DataType::float32, {4});
  g.input("n", DataType::int32, {1});
  const std::vector<double> f{factor};
  g.output("y", g.mul(x, g.constant("factor", {1}, f)));
  return g;
}

void writeModelSeeds(const fs::path& corpus) {
  saveModelSeed(layerModel(), corpus, "layers");
  auto scaled = scaledModel(1);
  // When "n" is 2, the graph built with factor 2 is used, so the seed carries a base graph plus
  // one length variant.
  scaled.addVariant("n", 2, scaledModel(2));
  saveModelSeed(scaled, corpus, "length_variant");
}

void writeSound(const fs::path& path, int format, int rate, int channels, int frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  // Interleaved samples, frames × channels of them: 400 stereo frames give 800 floats.
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A sine at half amplitude advancing 0.05 radians per interleaved sample, so the two channels
    // of a stereo file hold slightly different values.
    samples[i] = 0.5F * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  }
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
}

void writeSoundSeeds(const fs::path& corpus) {
  // Covers 16-bit and float WAV, FLAC and Ogg Vorbis, with four sample rates and both mono and
  // stereo.
  writeSound(corpus / "pcm16_stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 400);
  writeSound(corpus / "float_mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, 300);
  writeSound(corpus / "mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 800);
  writeSound(corpus / "stereo.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 2, 600);
}

void writeHotkeySeeds(const fs::path& corpus) {
  writeText(corpus / "fn.json", HotkeyBinding::defaultBinding().toJson());
  // Key 49 with Control and Option: the same combination the hotkey monitor falls back to when Fn
  // cannot be seen.
  const auto label = HotkeyBinding::makeDisplayLabel(49, modifier::control | modifier::option);
  const HotkeyBinding combo{.kind = HotkeyBinding::Kind::keyCombo,
                            .keyCode = 49,
                            .modifierFlagsRaw = modifier::control | modifier::option,
                            .displayLabel = label};
  writeText(corpus / "combo.json", combo.toJson());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS\n", argv[0]);
    // Exit status 2 for a wrong argument count, before anything is written.
    return 2;
  }
  const fs::path corpus = argv[1];
  // Each folder is named after its fuzz target, and only these four targets get seeds from this
  // writer.
  for (const char* target : {"model_folder", "tokenizer_json", "audio_file", "hotkey_binding"}) {
    fs::create_directories(corpus / target);
  }
  writeModelSeeds(corpus / "model_folder");
  // The tokenizer seed comes from a test fixture, written as a single JSON file.
  tokenizer::testing::whisperLikeFixture().writeTo(corpus / "tokenizer_json" / "whisper_like.json");
  writeSoundSeeds(corpus / "audio_file");
  writeHotkeySeeds(corpus / "hotkey_binding");
  return 0;
}
