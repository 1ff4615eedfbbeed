// The Whisper models: log-mel front end, audio encoder, text decoder over an external key/value
// cache, and the prefill table of the task and language prompt.
#include "tools/model_builders/whisper_models.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "tools/model_builders/audio_features.h"

namespace hushscribe::model_builders {

using runtime::DataType;
using runtime::GraphBuilder;
using Value = GraphBuilder::Value;

namespace {

constexpr std::int64_t kFftLength = 400;
constexpr std::int64_t kHop = 160;

Value mlp(LayerFactory& f, Value x, const std::string& name, std::int64_t width) {
  auto& g = f.graph();
  const Value hidden =
      g.gelu(f.linear(f.layerNorm(x, name + ".norm", width), name + ".up", width, 4 * width));
  return g.add(x, f.linear(hidden, name + ".down", 4 * width, width));
}

}  // namespace

WhisperShape WhisperShape::named(const std::string& size) {
  WhisperShape s;
  const auto set = [&](std::int64_t width, std::int64_t heads, std::int64_t layers) {
    s.width = width;
    s.heads = heads;
    s.encoderLayers = s.decoderLayers = layers;
  };
  if (size == "tiny") {
    set(384, 6, 4);
  } else if (size == "base") {
    set(512, 8, 6);
  } else if (size == "small") {
    set(768, 12, 12);
  } else if (size == "large-v3") {
    set(1280, 20, 32);
    s.melCount = 128;
    s.vocabulary = 51866;
  } else if (size == "test") {
    set(64, 4, 2);
    s.windowSamples = 16000;
    s.vocabulary = 512;
    s.textContext = 64;
    s.cacheLength = 32;
    s.firstLanguageToken = 300;
  } else {
    throw std::invalid_argument("unknown Whisper size \"" + size + "\"");
  }
  return s;
}

void writeWhisperMelSpectrogram(const std::filesystem::path& modelFolder, const WhisperShape& s) {
  GraphBuilder g;
  LayerFactory f(g, Precision::f32, 0);
  const Value audio = g.input("audio", DataType::float32, {s.windowSamples});
  const std::int64_t frames = s.melFrames();
  // Centred frames over the reflected signal; the last frame is dropped.
  const Value padded =
      g.pad(g.reshape(audio, {1, s.windowSamples}), {0, kFftLength / 2, 0, kFftLength / 2}, true);
  const Value framed =
      g.reshape(g.slice(g.frame(padded, kFftLength, kHop), {0, 0, 0}, {1, frames, kFftLength}),
                {frames, kFftLength});
  const Value mel = f.melPower(framed, kFftLength, kFftLength, true, s.melCount);
  const Value log10 =
      f.scaled(g.log(g.clamp(mel, 1e-10, HUGE_VAL)), static_cast<float>(1.0 / std::numbers::ln10));
  // Dynamic range limited to 8 (80 dB) below the loudest value, then scaled to about ±1.
  const Value loudest = g.reduceMax(g.reshape(log10, {frames * s.melCount}), 0);
  const Value floored = g.maximum(log10, g.sub(loudest, f.filled("dynamic_range", {1}, 8.0f)));
  const Value scaled = f.scaled(g.add(floored, f.filled("shift", {1}, 4.0f)), 0.25f);
  g.output("melspectrogram_features",
           g.reshape(g.transpose(scaled, {1, 0}), {1, s.melCount, 1, frames}));
  g.save(modelFolder);
}

void writeWhisperAudioEncoder(const std::filesystem::path& modelFolder, const WhisperShape& s,
                              Precision precision, std::uint64_t seed) {
  GraphBuilder g;
  LayerFactory f(g, precision, seed);
  const std::int64_t d = s.width, frames = s.encoderFrames(), depth = d / s.heads;
  const Value mel =
      g.input("melspectrogram_features", DataType::float32, {1, s.melCount, 1, s.melFrames()});
  Value x = g.reshape(mel, {1, s.melCount, s.melFrames()});
  x = g.gelu(g.convolution(
      x, f.random("conv1.weight", {d, s.melCount, 3}, 1.0 / std::sqrt(3.0 * double(s.melCount))),
      f.random("conv1.bias", {d}, 0.1), {1}, {1, 1}));
  x = g.gelu(g.convolution(x, f.random("conv2.weight", {d, d, 3}, 1.0 / std::sqrt(3.0 * double(d))),
                           f.random("conv2.bias", {d}, 0.1), {2}, {1, 1}));
  std::vector<double> positions(static_cast<std::size_t>(frames));
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<double>(i);
  x = g.add(g.transpose(g.reshape(x, {d, frames}), {1, 0}),
            f.given("positions", {frames, d}, sinusoids(positions, d)));
  for (std::int64_t layer = 0; layer < s.encoderLayers; ++layer) {
    const std::string name = "layer" + std::to_string(layer);
    const Value a = f.layerNorm(x, name + ".attention.norm", d);
    const Value q = f.splitHeads(f.linear(a, name + ".q", d, d), frames, s.heads, depth);
    const Value k = f.splitHeads(f.linear(a, name + ".k", d, d, false), frames, s.heads, depth);
    const Value v = f.splitHeads(f.linear(a, name + ".v", d, d), frames, s.heads, depth);
    x = g.add(x, f.linear(f.mergeHeads(g.attention(q, k, v), frames, d), name + ".out", d, d));
    x = mlp(f, x, name + ".mlp", d);
  }
  x = f.layerNorm(x, "final_norm", d);
  g.output("encoder_output_embeds", g.reshape(g.transpose(x, {1, 0}), {1, d, 1, frames}));
  g.save(modelFolder);
}

// One token per prediction. The caches hold every layer's keys (values) stacked along the
// embedding axis; the key of this step is merged in at the position the update mask marks, so
// the token attends to itself, and returned for the caller to write into its cache.
void writeWhisperTextDecoder(const std::filesystem::path& modelFolder, const WhisperShape& s,
                             Precision precision, std::uint64_t seed) {
  GraphBuilder g;
  LayerFactory f(g, precision, seed);
  const std::int64_t d = s.width, depth = d / s.heads, cache = s.cacheLength;
  const std::int64_t frames = s.encoderFrames(), e = s.cacheWidth();
  const Value ids = g.input("input_ids", DataType::int32, {1});
  const Value position = g.input("cache_length", DataType::int32, {1});
  const Value keyCache = g.input("key_cache", DataType::float16, {1, e, 1, cache});
  const Value valueCache = g.input("value_cache", DataType::float16, {1, e, 1, cache});
  const Value updateMask = g.input("kv_cache_update_mask", DataType::int32, {1, cache});
  const Value encoderOutput =
      g.input("encoder_output_embeds", DataType::float32, {1, d, 1, frames});
  const Value paddingMask = g.input("decoder_key_padding_mask", DataType::float16, {1, cache});

  const Value table = f.table("token_embedding", s.vocabulary, d, 1.0);
  Value x = g.add(f.embedding(table, ids),
                  g.gather(f.random("position_embedding", {s.textContext, d}, 0.1), position));
  const Value write = g.cast(updateMask, DataType::float32);
  const Value keep = g.sub(f.filled("one", {1}, 1.0f), write);
  const Value keyBias = g.reshape(g.cast(paddingMask, DataType::float32), {1, 1, 1, cache});
  const Value encoded = g.transpose(g.reshape(encoderOutput, {d, frames}), {1, 0});
  const Value keys = g.reshape(g.cast(keyCache, DataType::float32), {e, cache});
  const Value values = g.reshape(g.cast(valueCache, DataType::float32), {e, cache});
  // [D, S] cache rows of one layer with this step's column merged in, as [1, H, S, D / H].
  const auto merged = [&](Value stack, std::int64_t layer, Value current) {
    const Value rows = g.slice(stack, {layer * d, 0}, {(layer + 1) * d, cache});
    const Value all = g.add(g.mul(rows, keep), g.mul(g.reshape(current, {d, 1}), write));
    return g.reshape(g.transpose(g.reshape(all, {s.heads, depth, cache}), {0, 2, 1}),
                     {1, s.heads, cache, depth});
  };
  std::vector<Value> keyUpdates, valueUpdates;
  for (std::int64_t layer = 0; layer < s.decoderLayers; ++layer) {
    const std::string name = "layer" + std::to_string(layer);
    Value a = f.layerNorm(x, name + ".self.norm", d);
    const Value q = g.reshape(f.linear(a, name + ".self.q", d, d), {1, s.heads, 1, depth});
    const Value k = f.linear(a, name + ".self.k", d, d, false);
    const Value v = f.linear(a, name + ".self.v", d, d);
    keyUpdates.push_back(k);
    valueUpdates.push_back(v);
    const Value self = g.attention(q, merged(keys, layer, k), merged(values, layer, v), keyBias);
    x = g.add(x, f.linear(g.reshape(self, {1, d}), name + ".self.out", d, d));

    a = f.layerNorm(x, name + ".cross.norm", d);
    const Value cq = g.reshape(f.linear(a, name + ".cross.q", d, d), {1, s.heads, 1, depth});
    const Value ck =
        f.splitHeads(f.linear(encoded, name + ".cross.k", d, d, false), frames, s.heads, depth);
    const Value cv =
        f.splitHeads(f.linear(encoded, name + ".cross.v", d, d), frames, s.heads, depth);
    x = g.add(x, f.linear(g.reshape(g.attention(cq, ck, cv), {1, d}), name + ".cross.out", d, d));
    x = mlp(f, x, name + ".mlp", d);
  }
  x = f.layerNorm(x, "final_norm", d);
  g.output("logits", g.reshape(f.tiedProjection(x, table, "logits"), {1, 1, s.vocabulary}));
  const auto stacked = [&](const std::vector<Value>& parts) {
    return g.cast(g.reshape(g.concat(parts, 1), {1, e, 1, 1}), DataType::float16);
  };
  g.output("key_cache_updates", stacked(keyUpdates));
  g.output("value_cache_updates", stacked(valueUpdates));
  g.save(modelFolder);
}

// A table of the prompt's keys and values per task (transcribe 0, translate 1) and language.
void writeWhisperPrefill(const std::filesystem::path& modelFolder, const WhisperShape& s,
                         std::uint64_t seed) {
  GraphBuilder g;
  LayerFactory f(g, Precision::f16, seed);
  const Value task = g.input("task", DataType::int32, {1});
  const Value language = g.input("language", DataType::int32, {1});
  const std::vector<double> first{static_cast<double>(s.firstLanguageToken)};
  const Value languageRow =
      g.sub(language, g.constant("first_language", {1}, first, DataType::int32));
  const std::int64_t width = s.cacheWidth() * s.prefillLength;
  for (const char* kind : {"key", "value"}) {
    // Task first, then language: an id outside either is refused rather than read elsewhere.
    const Value table =
        g.reshape(f.table(std::string(kind) + "_table", 2 * s.languageCount, width, 1.0),
                  {2, s.languageCount, width});
    const Value ofTask = g.reshape(g.gather(table, task), {s.languageCount, width});
    g.output(std::string(kind) + "_cache_prefill",
             g.reshape(g.gather(ofTask, languageRow), {1, s.cacheWidth(), 1, s.prefillLength}));
  }
  g.save(modelFolder);
}

void writeWhisperModels(const std::filesystem::path& folder, const WhisperShape& shape,
                        Precision precision, std::uint64_t seed) {
  std::filesystem::create_directories(folder);
  writeWhisperMelSpectrogram(folder / "MelSpectrogram.mlmodelc", shape);
  writeWhisperAudioEncoder(folder / "AudioEncoder.mlmodelc", shape, precision, seed);
  writeWhisperTextDecoder(folder / "TextDecoder.mlmodelc", shape, precision, seed + 1);
  writeWhisperPrefill(folder / "TextDecoderContextPrefill.mlmodelc", shape, seed + 2);
}

}  // namespace hushscribe::model_builders
