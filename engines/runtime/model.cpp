#include "engines/runtime/model.h"

#include "engines/common/logging.h"
#include "engines/runtime/execution_plan.h"
#include "engines/runtime/format/byte_io.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {

std::unique_ptr<Model> Model::load(const std::filesystem::path& folder,
                                   const ModelConfiguration& configuration) {
  const auto normalized = folder.has_filename() ? folder : folder.parent_path();
  const std::string name = normalized.filename().string();
  const auto failure = [&](const std::string& problem) {
    return RuntimeError(RuntimeError::Kind::modelLoadFailed,
                        "Cannot load model \"" + name + "\": " + problem);
  };
  if (!name.ends_with(format::kModelFolderSuffix)) {
    throw failure("a compiled model folder's name ends with \"" +
                  std::string(format::kModelFolderSuffix) + "\"");
  }
  std::error_code error;
  if (!std::filesystem::is_directory(normalized, error)) throw failure("no such folder");
  std::unique_ptr<ExecutionPlan> plan;
  try {
    plan = std::make_unique<ExecutionPlan>(format::readModelFile(normalized));
  } catch (const format::FormatError& problem) {
    throw failure(problem.what());
  }
  logging::logger("Runtime")->debug("Loaded {} with a workspace of {} bytes", name,
                                    plan->workspaceBytes());
  return std::unique_ptr<Model>(new Model(name, configuration, std::move(plan)));
}

Model::Model(std::string name, ModelConfiguration configuration,
             std::unique_ptr<ExecutionPlan> plan)
    : name_(std::move(name)),
      configuration_(configuration),
      plan_(std::move(plan)),
      pool_(&ThreadPool::shared(configuration.threadCount)) {}

Model::~Model() = default;

const ModelDescription& Model::modelDescription() const { return plan_->description(); }

std::unique_ptr<FeatureProvider> Model::predict(const FeatureProvider& input,
                                                const PredictionOptions& options) const {
  return std::make_unique<DictionaryFeatureProvider>(plan_->run(input, options, *pool_, name_));
}

}  // namespace hushscribe::runtime
