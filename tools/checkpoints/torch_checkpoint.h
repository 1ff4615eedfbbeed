#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tools/checkpoints/torch_pickle.h"
#include "tools/checkpoints/zip_archive.h"

namespace hushscribe::checkpoints {

// A torch.save archive (a zip of "<prefix>/data.pkl" and the storages "<prefix>/data/<key>"),
// read in place. On construction every tensor is checked against its storage: the storage
// member exists, holds exactly the stated element count, and every element the tensor's shape,
// strides and offset reach lies inside it. Failures throw CheckpointError naming `label` and the
// tensor.
class TorchCheckpoint {
 public:
  TorchCheckpoint(std::span<const std::byte> archive, std::string label);

  const std::string& label() const { return label_; }
  const std::vector<TensorRecord>& tensors() const { return tensors_; }
  // The tensor named `name`, or nullptr.
  const TensorRecord* find(const std::string& name) const;
  // The elements of a float32, float16 or bfloat16 tensor as float32, row-major; throws
  // CheckpointError for any other type.
  std::vector<float> floats(const TensorRecord& tensor) const;

 private:
  std::span<const std::byte> storageOf(const TensorRecord& tensor) const;

  std::string label_;
  ZipArchive zip_;
  std::string prefix_;
  std::vector<TensorRecord> tensors_;
};

}  // namespace hushscribe::checkpoints
