/*
 * Supplies the default ModelLoader, which wraps the runtime's own load of a compiled model folder
 * in a CompiledModel.
 */
#include "engines/parakeet/model_runtime_hook.h"

namespace hushscribe::parakeet {

ModelLoader runtimeModelLoader() {
  return [](const std::filesystem::path& modelFolder, const ModelConfiguration& configuration) {
    return CompiledModel(runtime::Model::load(modelFolder, configuration));
  };
}

}  // namespace hushscribe::parakeet
