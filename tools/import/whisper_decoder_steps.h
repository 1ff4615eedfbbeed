#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engines/runtime/runtime.h"
#include "tools/model_builders/whisper_models.h"

namespace hushscribe::checkpoint_import {

using Arrays = std::map<std::string, runtime::MultiArray>;

// Runs the model on named arrays and returns every output by name.
Arrays predictArrays(const runtime::Model& model, Arrays inputs);

// A text decoder fed one token per step, as the engine feeds it, keeping its own caches: each
// step sees the cache columns before its position and its keys and values are written into the
// column of its position.
class WhisperDecoderSteps {
 public:
  WhisperDecoderSteps(const std::filesystem::path& decoder, const model_builders::WhisperShape& s,
                      runtime::MultiArray encoded);

  // The decoder's outputs for `token` at `position`.
  Arrays step(std::int64_t token, std::int64_t position);

  // Columns 0 … count - 1 of both caches into `keys` and `values` at `offset`, `count` values
  // per embedding row.
  void copyColumns(std::int64_t count, std::vector<float>& keys, std::vector<float>& values,
                   std::size_t offset) const;

 private:
  std::unique_ptr<runtime::Model> model_;
  runtime::MultiArray encoded_, keys_, values_;
};

}  // namespace hushscribe::checkpoint_import
