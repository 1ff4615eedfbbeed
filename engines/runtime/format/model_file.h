#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engines/common/files/mapped_file.h"
#include "engines/runtime/format/graph.h"

namespace hushscribe::runtime::format {

// The file inside a compiled model folder that holds the graph and the weights. Its presence
// makes the folder complete.
inline constexpr const char* kModelDataFileName = "coremldata.bin";
inline constexpr const char* kModelFolderSuffix = ".mlmodelc";
// 1: one graph; 2: the main graph and its length variants. Files without variants are written
// as version 1.
inline constexpr std::uint32_t kFormatVersion = 2;
inline constexpr std::size_t kWeightsAlignment = 64;

// A graph for short inputs: it has the main graph's inputs and outputs, and computes the outputs
// that matter for such inputs with less work (the rest of the main graph's outputs may differ).
// It applies when the int32 input `lengthInput` holds a value in [0, bound]. It shares the
// main graph's weights section.
struct GraphVariant {
  std::string lengthInput;
  std::int64_t bound = 0;
  Graph graph;
};

// A model file read into memory: its graphs and the mapped weights section, valid while
// `mapping` lives.
struct ModelFile {
  Graph graph;
  std::vector<GraphVariant> variants;
  std::shared_ptr<files::MappedFile> mapping;
  std::span<const std::byte> weights;
};

// Writes `graph` and `weights` (constants at their weightsOffset) into folder/coremldata.bin,
// creating the folder. The file appears complete or not at all.
void writeModelFile(const std::filesystem::path& folder, const Graph& graph,
                    std::span<const std::byte> weights,
                    std::span<const GraphVariant> variants = {});

// Maps folder/coremldata.bin and checks its header and section bounds; FormatError otherwise.
ModelFile readModelFile(const std::filesystem::path& folder);

}  // namespace hushscribe::runtime::format
