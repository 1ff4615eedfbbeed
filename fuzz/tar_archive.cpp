// The importer's tar reader (ustar, GNU long names, pax paths), gzip-compressed or not: every
// header and member extent, then a look-up by name and by suffix as the importers do.
#include "tools/checkpoints/tar_archive.h"

#include <cstddef>
#include <cstdint>

#include "fuzz/scratch_folder.h"
#include "tools/checkpoints/checkpoint_error.h"

using namespace hushscribe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratchFolder() / "model.nemo";
  fuzzing::writeInput(path, data, size);
  try {
    const auto archive = checkpoints::TarArchive::open(path, fuzzing::scratchFolder());
    archive.find("model_config.yaml");
    archive.endingWith(".ckpt");
  } catch (const checkpoints::CheckpointError&) {
  }
  return 0;
}
