/*
 * Writes scripted decoder and prefill graphs that take the same inputs as the Whisper text decoder
 * and prefill models but compute nothing learned. The logits come from a table indexed by the step
 * position. The cache outputs hold an input scalar copied into every element. broadcastColumns
 * does that copying for both writers, so a test can read which step, task or language reached each
 * cache column.
 */
#include "tools/model_builders/whisper_scripted_models.h"

#include <vector>

#include "engines/runtime/graph_builder.h"

namespace hushscribe::model_builders {
namespace {

using runtime::DataType;
using runtime::GraphBuilder;
using Value = GraphBuilder::Value;

// A float16 [1, E, 1, length] array with `scalar` (int32 [1]) in every element.
Value broadcastColumns(GraphBuilder& g, Value scalar, std::int64_t rows, std::int64_t length,
                       const char* name) {
  // There are rows × length ones. For example, rows 8 and length 3 give 24 elements, each of which
  // becomes the scalar after the multiply.
  const std::vector<double> ones(static_cast<std::size_t>(rows * length), 1.0);
  const Value filled = g.constant(name, {1, rows, 1, length}, ones);
  // The int32 scalar becomes a float32 [1, 1, 1, 1] so that the multiply broadcasts it over the
  // whole constant. The cast to float16 comes last, to match the cache type.
  const Value value = g.reshape(g.cast(scalar, DataType::float32), {1, 1, 1, 1});
  return g.cast(g.mul(filled, value), DataType::float16);
}

}  // namespace

void writeScriptedWhisperDecoder(const std::filesystem::path& modelFolder,
                                 const ScriptedDecoderShape& s, std::span<const float> logitsTable,
                                 bool withCacheUpdates) {
  GraphBuilder g;
  const std::int64_t e = s.cacheWidth, cache = s.cacheLength;
  const Value ids = g.input("input_ids", DataType::int32, {1});
  const Value position = g.input("cache_length", DataType::int32, {1});
  // These inputs are declared only so the graph accepts the same feed as the decoder it replaces.
  // Nothing reads them.
  g.input("key_cache", DataType::float16, {1, e, 1, cache});
  g.input("value_cache", DataType::float16, {1, e, 1, cache});
  g.input("kv_cache_update_mask", DataType::int32, {1, cache});
  g.input("encoder_output_embeds", DataType::float32, {1, s.width, 1, s.frames});
  g.input("decoder_key_padding_mask", DataType::float16, {1, cache});

  const std::vector<double> table(logitsTable.begin(), logitsTable.end());
  // The table is shaped [cacheLength, vocabulary]. Gathering row `position` gives the step's
  // scores, so cache_length 5 reads row 5.
  const Value scores = g.constant("logits_table", {cache, s.vocabulary}, table);
  g.output("logits", g.reshape(g.gather(scores, position), {1, 1, s.vocabulary}));
  if (withCacheUpdates) {
    // The update is one column wide: one cache position per step.
    g.output("key_cache_updates", broadcastColumns(g, ids, e, 1, "key_rows"));
    g.output("value_cache_updates", broadcastColumns(g, position, e, 1, "value_rows"));
  }
  g.save(modelFolder);
}

void writeScriptedWhisperPrefill(const std::filesystem::path& modelFolder,
                                 const ScriptedDecoderShape& s, std::int64_t prefillLength) {
  GraphBuilder g;
  const Value task = g.input("task", DataType::int32, {1});
  const Value language = g.input("language", DataType::int32, {1});
  g.output("key_cache_prefill",
           broadcastColumns(g, language, s.cacheWidth, prefillLength, "key_rows"));
  g.output("value_cache_prefill",
           broadcastColumns(g, task, s.cacheWidth, prefillLength, "value_rows"));
  g.save(modelFolder);
}

}  // namespace hushscribe::model_builders
