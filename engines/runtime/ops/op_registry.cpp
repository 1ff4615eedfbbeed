/*
 * Looks up ops by name and holds the checks that loading and the ops' outputType functions share.
 * findOp scans the family tables in a fixed order and returns the first op of that name.
 * inferOutputType refuses element types that isArrayType rejects, except on inputs allowed to hold
 * weight storage. It then asks the op for its result and refuses any result beyond the limits of
 * size_limits.h. Every attribute reader goes through findAttribute, so a fallback covers only an
 * absent attribute, never one of the wrong kind.
 */
#include <algorithm>

#include "engines/runtime/ops/op.h"
#include "engines/runtime/size_limits.h"

namespace hushscribe::runtime::ops {
namespace {

// Returns null when the name is absent. An entry of another variant kind throws even when the
// caller has a fallback: an "axis" stored as the double 1.0 is an OpError, not -1.
template <typename T>
const T* findAttribute(const Attributes& attributes, const std::string& name) {
  const auto found = attributes.find(name);
  if (found == attributes.end()) return nullptr;
  const T* value = std::get_if<T>(&found->second);
  if (value == nullptr) throw OpError("attribute \"" + name + "\" has the wrong kind");
  return value;
}

// The range is inclusive at both ends: minimum and kMaximumDimension themselves pass.
void requireSize(std::int64_t value, const std::string& name, std::int64_t minimum) {
  if (value < minimum || value > kMaximumDimension) {
    throw OpError("attribute \"" + name + "\" holds " + std::to_string(value) + ", outside " +
                  std::to_string(minimum) + " to " + std::to_string(kMaximumDimension));
  }
}

// Every computed value must be a tensor a model may declare.
void requireStorableResult(const TensorType& result) {
  const std::string what = "the result " + describeTensorType(result);
  // Rank, then each dimension, then total bytes, so tensorBytes only ever sees dimensions that are
  // already bounded.
  if (result.shape.size() > kMaximumRank) {
    throw OpError(what + " has more than " + std::to_string(kMaximumRank) + " dimensions");
  }
  for (auto d : result.shape) {
    if (d < 0 || d > kMaximumDimension) throw OpError(what + " has a dimension out of range");
  }
  if (tensorBytes(result.type, result.shape) > kMaximumTensorBytes) {
    throw OpError(what + " is larger than " + std::to_string(kMaximumTensorBytes) + " bytes");
  }
}

}  // namespace

std::string describeTensorType(const TensorType& type) {
  return dataTypeName(type.type) + " " + describeShape(type.shape);
}

// The first match in this family order wins. Each call scans the tables linearly.
const OpDefinition* findOp(std::string_view name) {
  for (auto family :
       {elementwiseOps, activationOps, normalizationOps, matmulOps, layoutOps, indexingOps,
        convolutionOps, recurrentOps, attentionOps, cacheAttentionOps, signalOps}) {
    for (const auto& op : family()) {
      if (op.name == name) return &op;
    }
  }
  return nullptr;
}

std::int64_t intAttribute(const Attributes& attributes, const std::string& name) {
  const auto* value = findAttribute<std::int64_t>(attributes, name);
  if (value == nullptr) throw OpError("attribute \"" + name + "\" is missing");
  return *value;
}

std::int64_t intAttribute(const Attributes& attributes, const std::string& name,
                          std::int64_t fallback) {
  const auto* value = findAttribute<std::int64_t>(attributes, name);
  return value ? *value : fallback;
}

std::int64_t sizeAttribute(const Attributes& attributes, const std::string& name,
                           std::int64_t minimum, std::optional<std::int64_t> fallback) {
  const auto* value = findAttribute<std::int64_t>(attributes, name);
  // The fallback is returned without a range check, while a present value is checked. With no
  // fallback and no entry, intAttribute throws "missing".
  if (value == nullptr && fallback) return *fallback;
  const std::int64_t size = value ? *value : intAttribute(attributes, name);
  requireSize(size, name, minimum);
  return size;
}

std::vector<std::int64_t> sizesAttribute(const Attributes& attributes, const std::string& name,
                                         std::int64_t minimum,
                                         std::optional<std::vector<std::int64_t>> fallback) {
  const auto* value = findAttribute<std::vector<std::int64_t>>(attributes, name);
  // As for single sizes, the fallback is returned unchecked. An empty vector passes, since the
  // loop checks nothing.
  if (value == nullptr && fallback) return *fallback;
  std::vector<std::int64_t> sizes = value ? *value : intsAttribute(attributes, name);
  for (auto size : sizes) requireSize(size, name, minimum);
  return sizes;
}

double floatAttribute(const Attributes& attributes, const std::string& name, double fallback) {
  const auto* value = findAttribute<double>(attributes, name);
  return value ? *value : fallback;
}

std::vector<std::int64_t> intsAttribute(const Attributes& attributes, const std::string& name) {
  const auto* value = findAttribute<std::vector<std::int64_t>>(attributes, name);
  if (value == nullptr) throw OpError("attribute \"" + name + "\" is missing");
  return *value;
}

TensorType inferOutputType(const OpDefinition& op, std::span<const TensorType> inputs,
                           const Attributes& attributes) {
  const auto& product = op.traits.product;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // An input may hold a storage type if it is the product's weights input or its bit is set in
    // weightStorageInputs.
    const bool weightsMayBeStored =
        (product && i == product->weightsInput) || ((op.traits.weightStorageInputs >> i) & 1u);
    if (!isArrayType(inputs[i].type) && !weightsMayBeStored) {
      throw OpError(std::string(op.name) + " cannot read " + dataTypeName(inputs[i].type) +
                    " elements (input " + std::to_string(i) + ")");
    }
  }
  // The op's own check runs only on inputs that passed the element-type test above.
  TensorType result = op.outputType(inputs, attributes);
  requireStorableResult(result);
  return result;
}

std::size_t normalizeAxis(std::int64_t axis, std::size_t rank) {
  const auto signedRank = static_cast<std::int64_t>(rank);
  // For rank 3 the accepted axes are -3 to 2, and -1 becomes 2.
  if (axis < -signedRank || axis >= signedRank) {
    throw OpError("axis " + std::to_string(axis) + " is outside a tensor of rank " +
                  std::to_string(rank));
  }
  return static_cast<std::size_t>(axis < 0 ? axis + signedRank : axis);
}

void requireTypes(std::span<const TensorType> inputs, std::initializer_list<DataType> allowed,
                  std::string_view opName) {
  // Every input is compared to the first. An empty span passes both checks.
  for (const auto& input : inputs) {
    if (input.type != inputs.front().type) {
      throw OpError(std::string(opName) + " needs inputs of one element type, got " +
                    dataTypeName(inputs.front().type) + " and " + dataTypeName(input.type));
    }
  }
  // Only the first type needs looking up, since all inputs match it by this point.
  if (!inputs.empty() &&
      std::find(allowed.begin(), allowed.end(), inputs.front().type) == allowed.end()) {
    throw OpError(std::string(opName) + " does not support " + dataTypeName(inputs.front().type));
  }
}

}  // namespace hushscribe::runtime::ops
