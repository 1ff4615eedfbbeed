/*
 * Gives every fuzz target one shared, process-wide temporary folder and writes each input into it
 * as a file, so readers that only accept a path can be fed bytes.
 */
#include "fuzz/scratch_folder.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/temporary_folder.h"

namespace hushscribe::fuzzing {

const std::filesystem::path& scratchFolder() {
  // A function-local static, so the folder is made on the first call and every later call returns
  // the same path.
  static const testing::TemporaryFolder folder;
  return folder.path();
}

const std::filesystem::path& writeInput(const std::filesystem::path& path, const std::uint8_t* data,
                                        std::size_t size) {
  // Creates missing parents, so nested paths such as a model folder's data file work on the first
  // input.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace hushscribe::fuzzing
