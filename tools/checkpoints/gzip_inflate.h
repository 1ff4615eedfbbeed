#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "engines/common/files/mapped_file.h"

namespace hushscribe::checkpoints {

// True when the bytes begin with the gzip magic number.
bool isGzip(std::span<const std::byte> bytes);

// Inflates a gzip stream (one member or several in a row) into an anonymous file inside
// `scratchFolder` and maps it: a multi-gigabyte archive never sits in memory whole. A damaged or
// truncated stream throws CheckpointError naming `label`.
files::MappedFile inflateGzip(std::span<const std::byte> compressed, const std::string& label,
                              const std::filesystem::path& scratchFolder);

}  // namespace hushscribe::checkpoints
