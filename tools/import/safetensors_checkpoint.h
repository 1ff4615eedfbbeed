#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tools/import/safetensors_file.h"

namespace hushscribe::checkpoint_import {

// The weights of a checkpoint folder: "model.safetensors", or the shards that
// "model.safetensors.index.json" lists with the file of each tensor. Opening checks every file
// (SafetensorsFile) and that the index and the shards agree: each listed tensor is in its shard,
// no shard holds a tensor the index leaves out, and no name is in two shards.
class SafetensorsCheckpoint {
 public:
  static constexpr const char* kSingleFile = "model.safetensors";
  static constexpr const char* kIndexFile = "model.safetensors.index.json";

  static SafetensorsCheckpoint open(const std::filesystem::path& folder);

  // The tensor called `name`, checked against the shape the model needs; it is then counted as
  // used. A std::runtime_error names the tensor and its file when it is missing or misshapen.
  const StoredTensor& take(const std::string& name, const runtime::Shape& shape);
  // The same for a tensor the model may do without: nullptr when the checkpoint lacks it.
  const StoredTensor* takeIfPresent(const std::string& name, const runtime::Shape& shape);
  // Throws, naming the first one and its file, when some tensor was never taken.
  void checkAllTaken() const;

 private:
  struct Located {
    const StoredTensor* tensor;
    const SafetensorsFile* file;
  };

  std::deque<SafetensorsFile> files_;  // stays in place as files are added
  std::map<std::string, Located> tensors_;
  std::set<std::string> taken_;
  std::filesystem::path folder_;
};

}  // namespace hushscribe::checkpoint_import
