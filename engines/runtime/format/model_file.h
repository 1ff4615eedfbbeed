#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "engines/runtime/format/graph.h"
#include "engines/runtime/format/mapped_file.h"

namespace hushscribe::runtime::format {

// The file inside a compiled model folder that holds the graph and the weights. Its presence
// makes the folder complete.
inline constexpr const char* kModelDataFileName = "coremldata.bin";
inline constexpr const char* kModelFolderSuffix = ".mlmodelc";
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kWeightsAlignment = 64;

// A model file read into memory: its graph and the mapped weights section, valid while
// `mapping` lives.
struct ModelFile {
  Graph graph;
  std::shared_ptr<MappedFile> mapping;
  std::span<const std::byte> weights;
};

// Writes `graph` and `weights` (constants at their weightsOffset) into folder/coremldata.bin,
// creating the folder. The file appears complete or not at all.
void writeModelFile(const std::filesystem::path& folder, const Graph& graph,
                    std::span<const std::byte> weights);

// Maps folder/coremldata.bin and checks its header and section bounds; FormatError otherwise.
ModelFile readModelFile(const std::filesystem::path& folder);

}  // namespace hushscribe::runtime::format
