#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hushscribe::checkpoints {

// The element types of PyTorch storages.
enum class StorageType {
  float32,
  float16,
  bfloat16,
  float64,
  int64,
  int32,
  int16,
  int8,
  uint8,
  boolean
};

std::size_t elementSize(StorageType type);
// "float32", "float16", …: for messages.
std::string typeName(StorageType type);

// A tensor as the pickle describes it: a view of `storageKey`'s elements.
struct TensorRecord {
  std::string name;
  StorageType type;
  std::string storageKey;
  std::int64_t storageElements;  // as the pickle states it
  std::int64_t storageOffset;    // in elements
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> strides;  // in elements
};

// Reads the `data.pkl` of a torch.save archive: a dict (or OrderedDict) from names to tensors,
// in the pickle's order. Only what protocol 2 torch.save writes is understood, and only the
// globals torch._utils._rebuild_tensor_v2, the torch storage types and collections.OrderedDict
// are accepted; nothing from the file is executed. Anything else throws CheckpointError naming
// `label` and what was refused.
std::vector<TensorRecord> readTorchPickle(std::span<const std::byte> pickle,
                                          const std::string& label);

}  // namespace hushscribe::checkpoints
