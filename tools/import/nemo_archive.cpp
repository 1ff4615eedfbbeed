/*
 * Opens a NeMo archive and reads its parts in a fixed order: the YAML configuration, then the
 * Torch weights, then the single SentencePiece model. The weights stay readable from the tar that
 * tar_ keeps open, and any missing or ambiguous member throws before the object exists.
 */
#include "tools/import/nemo_archive.h"

#include "tools/checkpoints/checkpoint_error.h"

namespace hushscribe::import {
namespace {

// Looks up a required member by exact name and turns its absence into a CheckpointError that
// carries the archive's label.
const checkpoints::TarArchive::Member& member(const checkpoints::TarArchive& tar,
                                              const std::string& name) {
  const auto* found = tar.find(name);
  if (!found) throw checkpoints::CheckpointError(tar.label() + ": no member \"" + name + "\"");
  return *found;
}

}  // namespace

NemoArchive::NemoArchive(const std::filesystem::path& file,
                         const std::filesystem::path& scratchFolder)
    : tar_(std::make_unique<checkpoints::TarArchive>(
          checkpoints::TarArchive::open(file, scratchFolder))) {
  // The member's bytes are copied into a string of the same length, so any zero byte stays in the
  // text rather than ending it.
  const auto& configBytes = member(*tar_, "model_config.yaml").bytes;
  config_ = checkpoints::YamlSubset::parse(
      std::string(reinterpret_cast<const char*>(configBytes.data()), configBytes.size()));
  weights_ = std::make_unique<checkpoints::TorchCheckpoint>(
      member(*tar_, "model_weights.ckpt").bytes, label() + ": model_weights.ckpt");
  // Matches by suffix, so "tokenizer.model" and "x_tokenizer.model" both count; zero matches or
  // several matches both throw.
  const auto tokenizers = tar_->endingWith("tokenizer.model");
  if (tokenizers.size() != 1) {
    throw checkpoints::CheckpointError(label() +
                                       ": no single SentencePiece model \"*tokenizer.model\"");
  }
  pieces_ = checkpoints::readSentencePieceModel(tokenizers.front()->bytes,
                                                label() + ": " + tokenizers.front()->name);
}

}  // namespace hushscribe::import
