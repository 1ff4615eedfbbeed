/*
 * Loads a compiled model folder into a main execution plan plus optional length variants, and
 * picks one of them for each prediction. load checks the folder, reads the model file, and builds
 * every plan while one packed-weights cache is open. It refuses any plan whose working memory
 * passes the limit, and any variant whose inputs or outputs differ from the main plan's. It then
 * releases the mapped pages, sorts the variants by bound, gives the plans that run on the pool one
 * shared workspace, and may start a thread that stores the newly packed products. predict runs the
 * plan that planFor chooses.
 */
#include "engines/runtime/model.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <span>
#include <stop_token>

#include "engines/common/logging.h"
#include "engines/runtime/execution_plan.h"
#include "engines/runtime/format/byte_io.h"
#include "engines/runtime/memory_limit.h"
#include "engines/runtime/packed_weights_cache.h"
#include "engines/runtime/runtime_error.h"

namespace hushscribe::runtime {
namespace {

// Refuses a graph whose predictions would need more memory than the machine should give them.
void requireWorkingMemoryWithin(const ExecutionPlan& plan, std::uint64_t limit,
                                const std::string& graphName) {
  constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
  const std::uint64_t needed = plan.workingMemoryBytes();
  if (needed <= limit) return;
  // The need is rounded up to whole MiB and the limit rounded down, so a refusal never prints
  // equal numbers: 1 MiB plus one byte against a 1 MiB limit reads "2 MiB … limit of 1 MiB".
  throw format::FormatError(graphName + " needs " +
                            std::to_string(needed / kMebibyte + (needed % kMebibyte != 0)) +
                            " MiB of working memory, more than this machine's limit of " +
                            std::to_string(limit / kMebibyte) + " MiB");
}

// The graphs that share the pool out take turns with one workspace, as large as the largest of
// theirs; those run on the calling thread (decoding steps) keep one per caller, small as they are.
void shareWorkspace(std::span<ExecutionPlan* const> plans) {
  std::vector<ExecutionPlan*> sharers;
  std::copy_if(plans.begin(), plans.end(), std::back_inserter(sharers),
               [](const ExecutionPlan* plan) { return !plan->runsOnCaller(); });
  std::size_t bytes = 0;
  for (const auto* sharer : sharers) bytes = std::max(bytes, sharer->workspaceBytes());
  // With no sharers no workspace is made. Plans that run on the caller keep their own workspaces.
  if (sharers.empty()) return;
  const auto workspace = std::make_shared<SharedWorkspace>(bytes);
  for (auto* sharer : sharers) sharer->shareWorkspace(workspace);
}

}  // namespace

std::unique_ptr<Model> Model::load(const std::filesystem::path& folder,
                                   const ModelConfiguration& configuration) {
  // A path ending in a separator has an empty filename, so "name.suffix/" is taken as its parent
  // and still yields the name "name.suffix".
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
  // A limit of 0 in the configuration means the machine's default.
  const std::uint64_t memoryLimit = configuration.workingMemoryLimit != 0
                                        ? configuration.workingMemoryLimit
                                        : machineWorkingMemoryLimit();
  std::unique_ptr<ExecutionPlan> plan;
  std::vector<LengthVariant> variants;
  PackedProducts packed;
  std::function<void(std::stop_token)> keepPackedWeights;
  try {
    auto file = format::readModelFile(normalized);
    const auto modelFile = normalized / format::kModelDataFileName;
    const auto cache = PackedWeightsCache::open(normalized, modelFile, *file.mapping);
    packed.cache = &cache;
    const auto graphOf = [&](format::Graph graph) {
      return format::ModelFile{std::move(graph), {}, file.mapping, file.weights};
    };
    plan = std::make_unique<ExecutionPlan>(graphOf(std::move(file.graph)), packed);
    requireWorkingMemoryWithin(*plan, memoryLimit, "the graph");
    const auto& inputs = plan->description().inputDescriptionsByName;
    // With variants turned off, only the main plan is built and planFor always returns it.
    if (!configuration.useLengthVariants) file.variants.clear();
    for (auto& variant : file.variants) {
      const auto lengthInput = inputs.find(variant.lengthInput);
      // The type must be int32 because planFor reads the length's values only from int32 arrays.
      if (lengthInput == inputs.end() || lengthInput->second.dataType != DataType::int32) {
        throw format::FormatError("a variant's length input \"" + variant.lengthInput +
                                  "\" is no int32 input of the model");
      }
      auto variantPlan = std::make_unique<ExecutionPlan>(graphOf(std::move(variant.graph)), packed);
      const std::string variantName =
          "the variant for \"" + variant.lengthInput + "\" up to " + std::to_string(variant.bound);
      requireWorkingMemoryWithin(*variantPlan, memoryLimit, variantName);
      // A variant must take and give exactly what the model does, so that planFor can swap it in
      // without the caller noticing.
      if (!(variantPlan->description() == plan->description())) {
        throw format::FormatError(variantName + " has other inputs or outputs than the model");
      }
      variants.push_back({variant.lengthInput, variant.bound, std::move(variantPlan)});
    }
    // packed.cache points at a cache local to this block. It is cleared before the block ends so
    // that packed never holds a dangling pointer.
    packed.cache = nullptr;
    // Checking and packing the graphs read much of the file, and the kernel maps neighbouring
    // pages with each one read: give them all back, so that only the constants predictions read
    // (those not packed) come back resident.
    file.mapping->releasePages(file.mapping->bytes());
    // The store runs only when some products were not found in the cache. The lambda captures its
    // paths, mapping and products by value, so it does not depend on this function's locals.
    if (packed.fromCache < packed.byConstants.size()) {
      keepPackedWeights = [normalized, modelFile, mapping = file.mapping,
                           products = packed.byConstants](const std::stop_token& stop) {
        PackedWeightsCache::store(normalized, modelFile, *mapping, products, stop);
      };
    }
  } catch (const format::FormatError& problem) {
    // Every FormatError, including a refused memory need or variant, becomes a modelLoadFailed
    // error that names the model.
    throw failure(problem.what());
  }
  // Variants are sorted by ascending bound so that planFor tries the tightest one first. Equal
  // bounds keep their file order.
  std::stable_sort(variants.begin(), variants.end(),
                   [](const auto& a, const auto& b) { return a.bound < b.bound; });
  std::vector<ExecutionPlan*> plans{plan.get()};
  for (auto& variant : variants) plans.push_back(variant.plan.get());
  shareWorkspace(plans);
  logging::logger("Runtime")->debug(
      "Loaded {} ({} length variants, {} steps fused into products) with a workspace of {} bytes",
      name, variants.size(), plan->fusedSteps(), plan->workspaceBytes());
  logging::logger("Runtime")->debug("{}: {} of {} packed products kept from an earlier load", name,
                                    packed.fromCache, packed.byConstants.size());
  auto model =
      std::unique_ptr<Model>(new Model(name, configuration, std::move(plan), std::move(variants)));
  // The writer starts only once the model exists. It receives the jthread's stop token, which the
  // jthread's destructor signals before it joins.
  if (keepPackedWeights) model->packedWeightsWriter_ = std::jthread(std::move(keepPackedWeights));
  return model;
}

void Model::finishKeepingPackedWeights() {
  // Blocks until the background store finishes. Without this call, destroying the model asks the
  // store to stop and then waits for it.
  if (packedWeightsWriter_.joinable()) packedWeightsWriter_.join();
}

Model::Model(std::string name, ModelConfiguration configuration,
             std::unique_ptr<ExecutionPlan> plan, std::vector<LengthVariant> variants)
    : name_(std::move(name)),
      configuration_(configuration),
      plan_(std::move(plan)),
      variants_(std::move(variants)),
      pool_(&ThreadPool::shared(configuration.threadCount)) {}

Model::~Model() = default;

const ModelDescription& Model::modelDescription() const { return plan_->description(); }

std::unique_ptr<FeatureProvider> Model::predict(const FeatureProvider& input,
                                                const PredictionOptions& options) const {
  return std::make_unique<DictionaryFeatureProvider>(
      planFor(input).run(input, options, *pool_, name_));
}

const ExecutionPlan& Model::planFor(const FeatureProvider& input) const {
  for (const auto& variant : variants_) {
    const auto feature = input.featureValue(variant.lengthInput);
    // A missing or mismatched length is the main graph's to report.
    if (!feature) break;
    const MultiArray length = feature->multiArrayValue();
    // An empty length array also falls back to the main plan.
    if (length.dataType() != DataType::int32 || length.count() == 0) break;
    bool covered = true;
    // For example, with a bound of 500, lengths {120, 480} are covered. Lengths {120, 600} are
    // not, so the next larger variant is tried.
    for (std::int64_t i = 0; i < length.count() && covered; ++i) {
      const double value = length.value(i);
      // A negative length is never covered by any variant.
      covered = value >= 0 && value <= static_cast<double>(variant.bound);
    }
    if (covered) return *variant.plan;
  }
  return *plan_;
}

}  // namespace hushscribe::runtime
