// The Whisper models: log-mel front end, audio encoder, text decoder over an external key/value
// cache, and the prefill table of the task and language prompt.
#include "tools/model_builders/whisper_models.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "tools/model_builders/audio_features.h"

namespace hushscribe::model_builders {

using runtime::DataType;
using runtime::GraphBuilder;
using Value = GraphBuilder::Value;

namespace {

constexpr std::int64_t kFftLength = 400;
constexpr std::int64_t kHop = 160;

// The feed-forward block of layer `name`, pre-norm with a residual.
Value mlp(LayerFactory& f, Value x, const std::string& name, const WhisperShape& s) {
  auto& g = f.graph();
  const Value hidden = g.gelu(f.linear(f.layerNorm(x, name + ".final_layer_norm", s.width),
                                       name + ".fc1", s.width, s.feedForward));
  return g.add(x, f.linear(hidden, name + ".fc2", s.feedForward, s.width));
}

// Projections of the attention block `name` (self_attn or encoder_attn): the key has no bias.
struct AttentionProjections {
  Value q, k, v;
};

AttentionProjections project(LayerFactory& f, Value queries, Value keysAndValues,
                             const std::string& name, std::int64_t d) {
  return {f.linear(queries, name + ".q_proj", d, d),
          f.linear(keysAndValues, name + ".k_proj", d, d, false),
          f.linear(keysAndValues, name + ".v_proj", d, d)};
}

// The sum over `heads` of softmax(q·kᵀ/√depth) times `factor`, for q [1, H, 1, depth],
// k [1, H, T, depth]: [1, T].
Value attentionWeightsTimes(GraphBuilder& g, LayerFactory& f, Value q, Value k,
                            const std::vector<std::int64_t>& heads, std::int64_t frames,
                            std::int64_t depth, float factor) {
  std::optional<Value> sum;
  for (const auto head : heads) {
    const Value qh = g.slice(q, {0, head, 0, 0}, {1, head + 1, 1, depth});
    const Value kh = g.slice(k, {0, head, 0, 0}, {1, head + 1, frames, depth});
    const Value weights = g.softmax(f.scaled(g.matmul(qh, kh, false, true),
                                             static_cast<float>(1.0 / std::sqrt(double(depth)))));
    sum = sum ? g.add(*sum, weights) : weights;
  }
  return f.scaled(g.reshape(*sum, {1, frames}), factor);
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
  s.feedForward = 4 * s.width;
  return s;
}

void writeWhisperMelSpectrogram(const std::filesystem::path& modelFolder, const WhisperShape& s) {
  GraphBuilder g;
  LayerFactory f(g, Precision::f32, WeightSupply::random(0).forGraph(0));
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
                              Precision precision, const WeightSupply& weights) {
  GraphBuilder g;
  LayerFactory f(g, precision, weights.forGraph(0));
  const std::int64_t d = s.width, frames = s.encoderFrames(), depth = d / s.heads;
  const Value mel =
      g.input("melspectrogram_features", DataType::float32, {1, s.melCount, 1, s.melFrames()});
  Value x = g.reshape(mel, {1, s.melCount, s.melFrames()});
  x = g.gelu(g.convolution(x,
                           f.random("model.encoder.conv1.weight", {d, s.melCount, 3},
                                    1.0 / std::sqrt(3.0 * double(s.melCount))),
                           f.random("model.encoder.conv1.bias", {d}, 0.1), {1}, {1, 1}));
  x = g.gelu(g.convolution(
      x, f.random("model.encoder.conv2.weight", {d, d, 3}, 1.0 / std::sqrt(3.0 * double(d))),
      f.random("model.encoder.conv2.bias", {d}, 0.1), {2}, {1, 1}));
  std::vector<double> positions(static_cast<std::size_t>(frames));
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<double>(i);
  x = g.add(g.transpose(g.reshape(x, {d, frames}), {1, 0}),
            f.stored("model.encoder.embed_positions.weight", {frames, d}, sinusoids(positions, d)));
  for (std::int64_t layer = 0; layer < s.encoderLayers; ++layer) {
    const std::string name = "model.encoder.layers." + std::to_string(layer);
    const Value a = f.layerNorm(x, name + ".self_attn_layer_norm", d);
    const auto [q, k, v] = project(f, a, a, name + ".self_attn", d);
    const Value attended = g.attention(
        f.splitHeads(q, frames, s.heads, depth), f.splitHeads(k, frames, s.heads, depth),
        f.splitHeads(v, frames, s.heads, depth), std::nullopt, 0, f.weightsNoFinerThanBfloat16());
    x = g.add(x, f.linear(f.mergeHeads(attended, frames, d), name + ".self_attn.out_proj", d, d));
    x = mlp(f, x, name, s);
  }
  x = f.layerNorm(x, "model.encoder.layer_norm", d);
  g.output("encoder_output_embeds", g.reshape(g.transpose(x, {1, 0}), {1, d, 1, frames}));
  g.save(modelFolder);
}

// One token per prediction. The caches hold every layer's keys (values) stacked along the
// embedding axis, filled up to "cache_length"; this step's key and value are attended at that
// position (where the update mask marks and the padding mask opens it) and returned for the
// caller to write into its cache. Attention reads the filled columns where they lie, so a step
// costs the weights and the cache it uses, not a copy of the whole cache.
void writeWhisperTextDecoder(const std::filesystem::path& modelFolder, const WhisperShape& s,
                             Precision precision, const WeightSupply& weights) {
  GraphBuilder g;
  LayerFactory f(g, precision, weights.forGraph(0));
  const std::int64_t d = s.width, depth = d / s.heads, cache = s.cacheLength;
  const std::int64_t frames = s.encoderFrames(), e = s.cacheWidth();
  const Value ids = g.input("input_ids", DataType::int32, {1});
  const Value position = g.input("cache_length", DataType::int32, {1});
  const Value keyCache = g.input("key_cache", DataType::float16, {1, e, 1, cache});
  const Value valueCache = g.input("value_cache", DataType::float16, {1, e, 1, cache});
  // Part of the interface the engine feeds; the position it marks is "cache_length".
  g.input("kv_cache_update_mask", DataType::int32, {1, cache});
  const Value encoderOutput =
      g.input("encoder_output_embeds", DataType::float32, {1, d, 1, frames});
  const Value paddingMask = g.input("decoder_key_padding_mask", DataType::float16, {1, cache});

  const Value table = f.table("model.decoder.embed_tokens.weight", s.vocabulary, d, 1.0);
  Value x =
      g.add(f.embedding(table, ids),
            g.gather(f.random("model.decoder.embed_positions.weight", {s.textContext, d}, 0.1),
                     position));
  const Value encoded = g.transpose(g.reshape(encoderOutput, {d, frames}), {1, 0});
  std::vector<Value> keyUpdates, valueUpdates;
  std::optional<Value> alignment;
  for (std::int64_t layer = 0; layer < s.decoderLayers; ++layer) {
    const std::string name = "model.decoder.layers." + std::to_string(layer);
    Value a = f.layerNorm(x, name + ".self_attn_layer_norm", d);
    const auto self = project(f, a, a, name + ".self_attn", d);
    keyUpdates.push_back(self.k);
    valueUpdates.push_back(self.v);
    const Value attended = g.cacheAttention(self.q, keyCache, valueCache, self.k, self.v, position,
                                            paddingMask, s.heads, layer * d);
    x = g.add(x, f.linear(attended, name + ".self_attn.out_proj", d, d));

    a = f.layerNorm(x, name + ".encoder_attn_layer_norm", d);
    const auto cross = project(f, a, encoded, name + ".encoder_attn", d);
    const Value cq = g.reshape(cross.q, {1, s.heads, 1, depth});
    const Value ck = f.splitHeads(cross.k, frames, s.heads, depth);
    const Value cv = f.splitHeads(cross.v, frames, s.heads, depth);
    // The encoder's keys and values are computed once per window and read at every step; with
    // weights coarser than float32 they are kept as float16, half the bytes a step reads.
    const auto kept = [&](Value x) {
      return precision == Precision::f32 ? x : g.cast(x, DataType::float16);
    };
    const Value crossAttended = g.attention(cq, kept(ck), kept(cv));
    x = g.add(x, f.linear(g.reshape(crossAttended, {1, d}), name + ".encoder_attn.out_proj", d, d));
    std::vector<std::int64_t> heads;
    for (const auto& [headLayer, head] : s.alignmentHeads) {
      if (headLayer == layer) heads.push_back(head);
    }
    if (!heads.empty()) {
      // This layer's share of the mean over every alignment head.
      const Value share = attentionWeightsTimes(g, f, cq, ck, heads, frames, depth,
                                                1.0f / static_cast<float>(s.alignmentHeads.size()));
      alignment = alignment ? g.add(*alignment, share) : share;
    }
    x = mlp(f, x, name, s);
  }
  x = f.layerNorm(x, "model.decoder.layer_norm", d);
  g.output("logits", g.reshape(f.tiedProjection(x, table, "logits"), {1, 1, s.vocabulary}));
  const auto stacked = [&](const std::vector<Value>& parts) {
    return g.cast(g.reshape(g.concat(parts, 1), {1, e, 1, 1}), DataType::float16);
  };
  g.output("key_cache_updates", stacked(keyUpdates));
  g.output("value_cache_updates", stacked(valueUpdates));
  if (alignment) g.output("alignment_heads_weights", *alignment);
  g.save(modelFolder);
}

// A table of the prompt's keys and values per task (transcribe 0, translate 1) and language.
void writeWhisperPrefill(const std::filesystem::path& modelFolder, const WhisperShape& s,
                         const WeightSupply& weights) {
  GraphBuilder g;
  LayerFactory f(g, Precision::f16, weights.forGraph(0));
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
  writeWhisperAudioEncoder(folder / "AudioEncoder.mlmodelc", shape, precision,
                           WeightSupply::random(seed));
  writeWhisperTextDecoder(folder / "TextDecoder.mlmodelc", shape, precision,
                          WeightSupply::random(seed + 1));
  writeWhisperPrefill(folder / "TextDecoderContextPrefill.mlmodelc", shape,
                      WeightSupply::random(seed + 2));
}

}  // namespace hushscribe::model_builders
