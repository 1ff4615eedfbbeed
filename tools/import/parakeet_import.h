#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tools/model_builders/layer_factory.h"

namespace hushscribe::import {

// Says how an import is getting on, one line at a time.
using ImportProgress = std::function<void(const std::string& line)>;

// Turns a Parakeet TDT .nemo archive into the engine's repository folder `repositoryFolder`
// ("Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc",
// "parakeet_vocab.json"), with linear weights stored in `precision`. The whole checkpoint is
// checked before anything is written; the folder is written beside its place and moved there
// when whole, replacing what stood there. Any failure (CheckpointError for a malformed archive)
// leaves nothing behind.
void importParakeet(const std::filesystem::path& nemoFile,
                    const std::filesystem::path& repositoryFolder,
                    model_builders::Precision precision, const ImportProgress& progress = {});

}  // namespace hushscribe::import
