#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "tools/checkpoints/sentencepiece_model.h"
#include "tools/checkpoints/tar_archive.h"
#include "tools/checkpoints/torch_checkpoint.h"
#include "tools/checkpoints/yaml_subset.h"

namespace hushscribe::import {

// What an importer reads from a NeMo model archive (.nemo, a tar, maybe gzip-compressed): the
// configuration "model_config.yaml", the weights "model_weights.ckpt" and the SentencePiece
// tokenizer "*tokenizer.model". A missing or damaged part throws CheckpointError naming the file.
class NemoArchive {
 public:
  // A compressed archive is inflated into `scratchFolder` (an unnamed file there).
  NemoArchive(const std::filesystem::path& file, const std::filesystem::path& scratchFolder);

  const std::string& label() const { return tar_->label(); }
  const checkpoints::YamlSubset& config() const { return config_; }
  const checkpoints::TorchCheckpoint& weights() const { return *weights_; }
  const std::vector<checkpoints::SentencePiece>& pieces() const { return pieces_; }

 private:
  std::unique_ptr<checkpoints::TarArchive> tar_;  // the weights are read where they lie in it
  checkpoints::YamlSubset config_;
  std::unique_ptr<checkpoints::TorchCheckpoint> weights_;
  std::vector<checkpoints::SentencePiece> pieces_;
};

}  // namespace hushscribe::import
