// The importer's reader of a torch.save archive's "data.pkl": the pickle opcodes it understands
// and the tensor records they build.
#include "tools/checkpoints/torch_pickle.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/checkpoints/checkpoint_error.h"

using namespace hushscribe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    checkpoints::readTorchPickle(std::as_bytes(std::span(data, size)), "archive/data.pkl");
  } catch (const checkpoints::CheckpointError&) {
  }
  return 0;
}
