// The importer's safetensors reader: the header's JSON and every tensor's type, shape and extent,
// then every tensor widened to float. A refusal must name the file, as the importer's messages do.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/scratch_folder.h"
#include "tools/import/safetensors_file.h"

using namespace hushscribe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratchFolder() / "model.safetensors";
  fuzzing::writeInput(path, data, size);
  try {
    const auto file = checkpoint_import::SafetensorsFile::open(path);
    for (const auto& [name, tensor] : file.tensors()) tensor.toFloats();
  } catch (const std::runtime_error& error) {
    if (std::string(error.what()).find(path.string()) == std::string::npos) __builtin_trap();
  }
  return 0;
}
