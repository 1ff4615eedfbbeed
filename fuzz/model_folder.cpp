// The compiled model folder reader: header, graph section, length variants and weights offsets.
// A model that loads also runs one prediction on zeroed inputs, so what loading accepted is
// proved safe to run.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engines/runtime/feature_provider.h"
#include "engines/runtime/format/model_file.h"
#include "engines/runtime/model.h"
#include "engines/runtime/runtime_error.h"
#include "fuzz/scratch_folder.h"

using namespace hushscribe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto folder = fuzzing::scratchFolder() / "Fuzzed.mlmodelc";
  fuzzing::writeInput(folder / runtime::format::kModelDataFileName, data, size);
  // A small working-memory limit keeps each prediction quick; loading refuses models above it.
  const runtime::ModelConfiguration configuration{.threadCount = 1,
                                                  .workingMemoryLimit = std::uint64_t{4} << 20};
  try {
    const auto model = runtime::Model::load(folder, configuration);
    std::map<std::string, runtime::MultiArray> inputs;
    for (const auto& [name, constraint] : model->modelDescription().inputDescriptionsByName) {
      inputs.emplace(name, runtime::MultiArray(constraint.shape, constraint.dataType));
    }
    model->predict(runtime::DictionaryFeatureProvider(inputs));
  } catch (const runtime::RuntimeError&) {
  }
  return 0;
}
