/*
 * Runs a loaded text decoder one token at a time and keeps its key and value caches in host
 * memory. Each step builds that step's inputs and runs the model over the current caches and the
 * fixed encoder output. It then writes the returned key and value column into both caches at the
 * step's position. A later step at the same position overwrites that column, so earlier columns
 * can be kept while later ones are recomputed. copyColumns reads the leading columns back out as
 * floats.
 */
#include "tools/import/whisper_decoder_steps.h"

namespace hushscribe::checkpoint_import {

using runtime::DataType;
using runtime::MultiArray;

Arrays predictArrays(const runtime::Model& model, Arrays inputs) {
  return runtime::arraysOf(*model.predict(runtime::DictionaryFeatureProvider(std::move(inputs))));
}

WhisperDecoderSteps::WhisperDecoderSteps(const std::filesystem::path& decoder,
                                         const model_builders::WhisperShape& s, MultiArray encoded)
    : model_(runtime::Model::load(decoder)),
      encoded_(std::move(encoded)),
      keys_({1, s.cacheWidth(), 1, s.cacheLength}, DataType::float16),
      values_({1, s.cacheWidth(), 1, s.cacheLength}, DataType::float16) {}

Arrays WhisperDecoderSteps::step(std::int64_t token, std::int64_t position) {
  const std::int64_t length = keys_.shape()[3];
  MultiArray ids({1}, DataType::int32), cacheLength({1}, DataType::int32);
  // The update mask marks only the column being written. The padding mask leaves columns 0 …
  // position open and pushes later ones to -10000. For example, position 2 with length 5 gives
  // update [0,0,1,0,0] and padding [0,0,0,-10000,-10000].
  MultiArray updateMask({1, length}, DataType::int32), paddingMask({1, length}, DataType::float16);
  ids.setValue(0, static_cast<double>(token));
  cacheLength.setValue(0, static_cast<double>(position));
  for (std::int64_t p = 0; p < length; ++p) {
    updateMask.setValue(p, p == position ? 1 : 0);
    paddingMask.setValue(p, p <= position ? 0 : -10000);
  }
  auto outputs = predictArrays(*model_, {{"input_ids", ids},
                                         {"cache_length", cacheLength},
                                         {"key_cache", keys_},
                                         {"value_cache", values_},
                                         {"kv_cache_update_mask", updateMask},
                                         {"encoder_output_embeds", encoded_},
                                         {"decoder_key_padding_mask", paddingMask}});
  const auto& keyUpdate = outputs.at("key_cache_updates");
  const auto& valueUpdate = outputs.at("value_cache_updates");
  // The updates hold one value per cache row. Each value lands in column `position` of its row,
  // where a later step's padding mask lets it be seen.
  for (std::int64_t e = 0; e < keys_.shape()[1]; ++e) {
    keys_.setValue(e * length + position, keyUpdate.value(e));
    values_.setValue(e * length + position, valueUpdate.value(e));
  }
  return outputs;
}

void WhisperDecoderSteps::copyColumns(std::int64_t count, std::vector<float>& keys,
                                      std::vector<float>& values, std::size_t offset) const {
  const std::int64_t rows = keys_.shape()[1], length = keys_.shape()[3];
  for (std::int64_t e = 0; e < rows; ++e) {
    for (std::int64_t p = 0; p < count; ++p) {
      // The destination is packed with `count` columns per row, while source rows are `length`
      // wide. With count 3, row 1 column 2 is read from index length + 2 and written to offset +
      // 5.
      const auto at = offset + static_cast<std::size_t>(e * count + p);
      keys[at] = static_cast<float>(keys_.value(e * length + p));
      values[at] = static_cast<float>(values_.value(e * length + p));
    }
  }
}

}  // namespace hushscribe::checkpoint_import
