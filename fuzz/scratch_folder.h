#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace hushscribe::fuzzing {

// A private folder for this fuzzing process, made on first use and removed when it exits: the
// readers that take a path get each input written there.
const std::filesystem::path& scratchFolder();

// Writes the input to `path` (inside the scratch folder), replacing what was there, and returns
// the path.
const std::filesystem::path& writeInput(const std::filesystem::path& path, const std::uint8_t* data,
                                        std::size_t size);

}  // namespace hushscribe::fuzzing
