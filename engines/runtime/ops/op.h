#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engines/runtime/kernels/activation_rows.h"
#include "engines/runtime/tensor_view.h"
#include "engines/runtime/thread_pool.h"

namespace hushscribe::runtime::ops {

// A node's settings (an axis, a permutation, epsilon, a target type, ...).
using AttributeValue = std::variant<std::int64_t, double, std::vector<std::int64_t>>;
using Attributes = std::map<std::string, AttributeValue>;

// Element type and shape of a tensor, known before anything runs.
struct TensorType {
  DataType type = DataType::float32;
  Shape shape;
  bool operator==(const TensorType&) const = default;
};

std::string describeTensorType(const TensorType& type);

// Why an op refuses its inputs or attributes; the loader adds which model and node.
class OpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a matrix product finds its operands; the rows it multiplies are its first input.
struct ProductTraits {
  std::size_t weightsInput;  // the one of its inputs that may hold a weight storage type
  std::size_t biasInput;     // present when the node has more inputs than this
  // Set for int8 weights stored [N, K] with a float32 scale per output at this input. Other
  // weights are [K, N], or [N, K] under the "transposeB" attribute.
  std::optional<std::size_t> scalesInput = std::nullopt;
};

// The work a product's epilogue (kernels::ProductEpilogue) can do in place of an op that reads the
// product's result.
struct FusableEpilogue {
  kernels::Activation activation = kernels::Activation::none;  // the op applies it to its input
  bool scalesByConstant = false;  // the op multiplies its input by a one-element constant
  bool addsResidual = false;      // the op adds another tensor of the same shape to its input
};

// What planning a graph needs to know of an op besides its types.
struct OpTraits {
  std::optional<ProductTraits> product = std::nullopt;
  FusableEpilogue fusableEpilogue = {};
  // Inputs besides a product's weights that may hold a weight storage type: bit i for input i.
  std::uint32_t weightStorageInputs = 0;
  // Heavy enough that when it depends on one model input alone, its results are worth keeping
  // until that input changes (input_memo.h).
  bool worthMemoizing = false;
  // Bytes of working memory the op allocates for itself while it runs, for inputs it accepted;
  // none when not given.
  std::uint64_t (*scratchBytes)(std::span<const TensorType> inputs,
                                const Attributes& attributes) = nullptr;
  // Checks the inputs that are model constants once, when the model loads (the other inputs'
  // views have no data): what would fail every prediction is refused with an OpError then.
  void (*checkConstants)(std::span<const TensorView> inputs,
                         const Attributes& attributes) = nullptr;
  // `run` is right when its output is its one input's own dense buffer, each element read before
  // it is written: the memory plan then lets it write over an input no later step reads.
  bool runsInPlace = false;
};

// One operation of the graph. `outputType` checks inputs and attributes and says what the op
// produces; it runs when a model is loaded, so `run` may rely on what it accepted. `run` reads
// the inputs through their strides and writes the whole output, a dense buffer of its own that
// never overlaps an input unless its traits say it runs in place.
struct OpDefinition {
  std::string_view name;
  int minimumInputs;
  int maximumInputs;
  TensorType (*outputType)(std::span<const TensorType> inputs, const Attributes& attributes);
  void (*run)(std::span<const TensorView> inputs, const TensorView& output,
              const Attributes& attributes, ThreadPool& pool);
  OpTraits traits = {};
};

// The op of this name, or nullptr.
const OpDefinition* findOp(std::string_view name);

// The op's result type for these inputs, as loading and the graph builder establish it. Weight
// storage types (bfloat16, int8) may only be the weights operand of a matrix product or an input
// of OpTraits::weightStorageInputs; anywhere else they are an OpError, before the op is asked. A
// result beyond the bounds of size_limits.h is an OpError too.
TensorType inferOutputType(const OpDefinition& op, std::span<const TensorType> inputs,
                           const Attributes& attributes);

// Attribute readers; a missing or mistyped required attribute is an OpError.
std::int64_t intAttribute(const Attributes& attributes, const std::string& name);
std::int64_t intAttribute(const Attributes& attributes, const std::string& name,
                          std::int64_t fallback);
double floatAttribute(const Attributes& attributes, const std::string& name, double fallback);
std::vector<std::int64_t> intsAttribute(const Attributes& attributes, const std::string& name);
// Integer attributes that are sizes, counts, steps or margins: an OpError unless each lies in
// [minimum, kMaximumDimension], which keeps arithmetic on them and on tensor sizes from
// overflowing. A missing one is the fallback, when there is one.
std::int64_t sizeAttribute(const Attributes& attributes, const std::string& name,
                           std::int64_t minimum, std::optional<std::int64_t> fallback);
std::vector<std::int64_t> sizesAttribute(const Attributes& attributes, const std::string& name,
                                         std::int64_t minimum,
                                         std::optional<std::vector<std::int64_t>> fallback);

// An axis in [-rank, rank) made non-negative; OpError otherwise.
std::size_t normalizeAxis(std::int64_t axis, std::size_t rank);

// Throws OpError unless every input has the same element type, and unless it is one of `allowed`.
void requireTypes(std::span<const TensorType> inputs, std::initializer_list<DataType> allowed,
                  std::string_view opName);

// The op families, collected by findOp.
std::span<const OpDefinition> elementwiseOps();
std::span<const OpDefinition> activationOps();
std::span<const OpDefinition> normalizationOps();
std::span<const OpDefinition> matmulOps();
std::span<const OpDefinition> layoutOps();
std::span<const OpDefinition> indexingOps();
std::span<const OpDefinition> convolutionOps();
std::span<const OpDefinition> recurrentOps();
std::span<const OpDefinition> attentionOps();
// An attention node's attribute: nonzero lets its products run in bfloat16.
inline const std::string kBfloat16ProductsAttribute = "bfloat16Products";
std::span<const OpDefinition> cacheAttentionOps();
std::span<const OpDefinition> signalOps();

}  // namespace hushscribe::runtime::ops
