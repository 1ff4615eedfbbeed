/*
 * Gathers a checkpoint folder's tensors into one name-to-tensor table, either from a single
 * safetensors file or from the shards an index names, and tracks which tensors the model builder
 * has taken. open checks that the index and the shards agree in both directions. take and
 * takeIfPresent check each requested shape and mark the name used, and checkAllTaken, called after
 * building, turns any unused tensor into an error. The table's pointers point into the
 * SafetensorsFile objects held in files_.
 */
#include "tools/import/safetensors_checkpoint.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace hushscribe::checkpoint_import {
namespace {

// Formats a shape for messages: {2, 3} gives "[2, 3]" and an empty shape gives "[]".
std::string shapeText(const runtime::Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return text + "]";
}

// The shard file of each tensor, from the index's "weight_map".
std::map<std::string, std::string> readIndex(const std::filesystem::path& path) {
  std::ifstream stream(path);
  // Parsing without exceptions turns malformed JSON into a discarded value, which fails the object
  // check below with this file's name.
  const auto index = nlohmann::json::parse(stream, nullptr, false);
  const auto fail = [&](const std::string& problem) {
    throw std::runtime_error("Damaged checkpoint index " + path.string() + ": " + problem);
  };
  if (!index.is_object() || !index.contains("weight_map") || !index["weight_map"].is_object()) {
    fail("it has no \"weight_map\" object");
  }
  std::map<std::string, std::string> shards;
  for (const auto& [name, file] : index["weight_map"].items()) {
    if (!file.is_string()) fail("the file of tensor \"" + name + "\" is not a name");
    const std::filesystem::path shard = file.get<std::string>();
    // Shards lie beside the index: no folders, no way out of the checkpoint.
    if (shard.empty() || shard != shard.filename() || shard == "." || shard == "..") {
      fail("tensor \"" + name + "\" is in \"" + shard.string() + "\", not a file beside it");
    }
    shards[name] = shard.string();
  }
  return shards;
}

}  // namespace

SafetensorsCheckpoint SafetensorsCheckpoint::open(const std::filesystem::path& folder) {
  SafetensorsCheckpoint checkpoint;
  checkpoint.folder_ = folder;
  const auto indexPath = folder / kIndexFile;
  // The index takes precedence, and the single file is looked for only when there is no index.
  if (!std::filesystem::exists(indexPath)) {
    if (!std::filesystem::exists(folder / kSingleFile)) {
      throw std::runtime_error("No weights in " + folder.string() + ": neither " + kSingleFile +
                               " nor " + kIndexFile);
    }
    const auto& file = checkpoint.files_.emplace_back(SafetensorsFile::open(folder / kSingleFile));
    for (const auto& [name, tensor] : file.tensors()) {
      checkpoint.tensors_[name] = {&tensor, &file};
    }
    return checkpoint;
  }
  const auto shardOf = readIndex(indexPath);
  std::map<std::string, const SafetensorsFile*> opened;
  for (const auto& [name, shard] : shardOf) {
    // Many tensors share a shard, so each shard file is opened and checked only once.
    if (opened.contains(shard)) continue;
    opened[shard] = &checkpoint.files_.emplace_back(SafetensorsFile::open(folder / shard));
  }
  for (const auto& [shard, file] : opened) {
    for (const auto& [name, tensor] : file->tensors()) {
      const auto listed = shardOf.find(name);
      // The index maps each name to one shard, so a name that turns up in a second shard fails
      // here as listed elsewhere.
      if (listed == shardOf.end() || listed->second != shard) {
        throw std::runtime_error(
            "Tensor \"" + name + "\" in " + file->path().string() +
            (listed == shardOf.end()
                 ? " is not listed in " + indexPath.string()
                 : " is listed in " + indexPath.string() + " as in " + listed->second));
      }
      checkpoint.tensors_[name] = {&tensor, file};
    }
  }
  // The reverse check catches a name that the index lists but its shard does not hold.
  for (const auto& [name, shard] : shardOf) {
    if (!checkpoint.tensors_.contains(name)) {
      throw std::runtime_error("Tensor \"" + name + "\", listed in " + indexPath.string() +
                               ", is missing from " + (folder / shard).string());
    }
  }
  return checkpoint;
}

const StoredTensor* SafetensorsCheckpoint::takeIfPresent(const std::string& name,
                                                         const runtime::Shape& shape) {
  const auto found = tensors_.find(name);
  if (found == tensors_.end()) return nullptr;
  const auto& [tensor, file] = found->second;
  // A tensor that is present but has the wrong shape throws even here; only absence yields
  // nullptr.
  if (tensor->shape != shape) {
    throw std::runtime_error("Tensor \"" + name + "\" in " + file->path().string() +
                             " has the shape " + shapeText(tensor->shape) + ", expected " +
                             shapeText(shape));
  }
  // Recorded so that checkAllTaken can find tensors that no builder asked for.
  taken_.insert(name);
  return tensor;
}

const StoredTensor& SafetensorsCheckpoint::take(const std::string& name,
                                                const runtime::Shape& shape) {
  if (const auto* tensor = takeIfPresent(name, shape)) return *tensor;
  throw std::runtime_error("Tensor \"" + name + "\" of shape " + shapeText(shape) +
                           " is missing from the weights in " + folder_.string());
}

void SafetensorsCheckpoint::checkAllTaken() const {
  // tensors_ is ordered by name, so the error names the alphabetically first unused tensor.
  for (const auto& [name, located] : tensors_) {
    if (!taken_.contains(name)) {
      throw std::runtime_error("Unexpected tensor \"" + name + "\" in " +
                               located.file->path().string());
    }
  }
}

}  // namespace hushscribe::checkpoint_import
