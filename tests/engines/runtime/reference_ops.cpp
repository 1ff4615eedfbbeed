/*
 * Gives slow, double-precision reference versions of the runtime's ops, working on row-major Dense
 * tensors through index arithmetic so that optimised results can be checked against them.
 * referenceOp sends each op name to one of four paths: broadcasting elementwise arithmetic, unary
 * activations, per-lane reductions along an axis, and layout moves (reshape, transpose, slice,
 * concat, gather), with matmul handled on its own. Every path builds an output position by
 * position with indexOf and reads inputs with linearOf or broadcastAt. Each result is then rounded
 * by storeAs to what the requested output type can hold, so float16 and int32 outputs match the
 * stored values.
 */
#include "tests/engines/runtime/reference_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace hushscribe::runtime::testing {

// Peels axes from the last one outward; e.g. shape {2, 3}, linear 4 gives 4 % 3 = 1, then 1 % 2 =
// 1, so {1, 1}.
std::vector<std::int64_t> indexOf(std::int64_t linear, const Shape& shape) {
  std::vector<std::int64_t> index(shape.size());
  for (std::size_t d = shape.size(); d-- > 0;) {
    index[d] = linear % shape[d];
    linear /= shape[d];
  }
  return index;
}

// Horner form of the row-major offset, the inverse of indexOf: {1, 1} in shape {2, 3} gives 1 * 3
// + 1 = 4.
std::int64_t linearOf(const std::vector<std::int64_t>& index, const Shape& shape) {
  std::int64_t linear = 0;
  for (std::size_t d = 0; d < shape.size(); ++d) linear = linear * shape[d] + index[d];
  return linear;
}

namespace {

// The element of `t` that broadcasting maps output index `index` to.
double broadcastAt(const Dense& t, const std::vector<std::int64_t>& index) {
  std::vector<std::int64_t> own(t.shape.size());
  // Shapes are right-aligned, so a rank-1 t read at output index {1, 2} uses only the last index;
  // size-1 axes always read position 0.
  const std::size_t shift = index.size() - t.shape.size();
  for (std::size_t d = 0; d < own.size(); ++d) own[d] = t.shape[d] == 1 ? 0 : index[d + shift];
  return t.values[static_cast<std::size_t>(linearOf(own, t.shape))];
}

// A zero-filled tensor of the given shape; the ops then overwrite every element.
Dense withShape(Shape shape) {
  Dense out{std::move(shape), {}};
  out.values.assign(static_cast<std::size_t>(elementCount(out.shape)), 0.0);
  return out;
}

std::size_t axisAttribute(const ops::Attributes& attributes, const char* name, std::size_t rank,
                          std::int64_t fallback) {
  auto axis = ops::intAttribute(attributes, name, fallback);
  // Negative axes count from the end: -1 with rank 3 becomes 2.
  return static_cast<std::size_t>(axis < 0 ? axis + static_cast<std::int64_t>(rank) : axis);
}

// Rounds a double result to what the output type stores: float16 and float32 round to nearest,
// int32 truncates toward zero, saturates at the 32-bit limits and maps NaN to 0; other types pass
// through unchanged.
double storeAs(DataType type, double v) {
  switch (type) {
    case DataType::float16:
      return nearestHalf(v);
    case DataType::float32:
      return static_cast<double>(static_cast<float>(v));
    case DataType::int32:
      if (std::isnan(v)) return 0;
      return std::clamp(std::trunc(v), -2147483648.0, 2147483647.0);
    case DataType::float64:
    case DataType::bfloat16:  // weight storage: never an op's result
    case DataType::int8:
      break;
  }
  return v;
}

double binary(const std::string& op, double a, double b, DataType type) {
  if (type == DataType::int32) {
    // Integer arithmetic is done in 64 bits and then wrapped to 32, so int32 results overflow the
    // way 32-bit integers do rather than saturating.
    const auto x = static_cast<std::int64_t>(a), y = static_cast<std::int64_t>(b);
    std::int64_t r = 0;
    if (op == "add") r = x + y;
    if (op == "sub") r = x - y;
    if (op == "mul") r = x * y;
    // Integer division truncates toward zero, and a zero divisor gives 0 instead of trapping.
    if (op == "div") r = y == 0 ? 0 : x / y;
    // Two's complement wrap-around.
    return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(r)));
  }
  if (op == "add") return a + b;
  if (op == "sub") return a - b;
  if (op == "mul") return a * b;
  // Any other name on the floating-point path is treated as division.
  return a / b;
}

double unary(const std::string& op, double x) {
  if (op == "relu") return x > 0 ? x : 0;
  if (op == "sigmoid") return 1 / (1 + std::exp(-x));
  if (op == "silu") return x / (1 + std::exp(-x));
  if (op == "gelu") return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0)));
  // tanh is the fallback for any name not matched above.
  return std::tanh(x);
}

// Calls f(lane indices) for each lane along `axis`: the linear indices of its elements.
template <typename F>
void forLanes(const Shape& shape, std::size_t axis, F f) {
  const std::int64_t total = elementCount(shape);
  for (std::int64_t i = 0; i < total; ++i) {
    auto index = indexOf(i, shape);
    // Only positions whose axis index is 0 start a lane, so each lane is visited once, in
    // row-major order of its start; shape {2, 3} along axis 1 gives lanes {0, 1, 2} and {3, 4, 5}.
    if (index[axis] != 0) continue;
    std::vector<std::int64_t> lane;
    for (std::int64_t k = 0; k < shape[axis]; ++k) {
      index[axis] = k;
      lane.push_back(linearOf(index, shape));
    }
    f(lane);
  }
}

Dense matmul(const std::vector<Dense>& in, const ops::Attributes& attributes) {
  const bool ta = ops::intAttribute(attributes, "transposeA", 0) != 0;
  const bool tb = ops::intAttribute(attributes, "transposeB", 0) != 0;
  const Dense &a = in[0], &b = in[1];
  const std::size_t ra = a.shape.size(), rb = b.shape.size();
  // The transpose flags choose which of the last two axes of each operand is the row count and
  // which is the contracted one.
  const std::int64_t m = ta ? a.shape[ra - 1] : a.shape[ra - 2];
  const std::int64_t k = ta ? a.shape[ra - 2] : a.shape[ra - 1];
  const std::int64_t n = tb ? b.shape[rb - 2] : b.shape[rb - 1];
  const std::size_t batchRank = std::max(ra, rb) - 2;
  Shape batch(batchRank, 1);
  for (std::size_t d = 0; d < batchRank; ++d) {
    // Batch axes are right-aligned and broadcast: an operand with fewer batch axes counts as size
    // 1 in the leading ones, so a {2, 5, m, k} times a rank-2 b gives batch {2, 5}.
    const std::int64_t da = d + ra - 2 >= batchRank ? a.shape[d + ra - 2 - batchRank] : 1;
    const std::int64_t db = d + rb - 2 >= batchRank ? b.shape[d + rb - 2 - batchRank] : 1;
    batch[d] = std::max(da, db);
  }
  Shape shape = batch;
  shape.push_back(m);
  shape.push_back(n);
  Dense out = withShape(shape);
  for (std::int64_t o = 0; o < elementCount(shape); ++o) {
    const auto index = indexOf(o, shape);
    const std::int64_t i = index[batchRank], j = index[batchRank + 1];
    // An optional third input is a bias added per output column j.
    double sum = in.size() == 3 ? in[2].values[static_cast<std::size_t>(j)] : 0.0;
    for (std::int64_t p = 0; p < k; ++p) {
      // ai and bi keep the output's batch indices; broadcastAt then drops or zeroes the ones the
      // operand lacks or has at size 1.
      auto ai = index;
      ai[batchRank] = ta ? p : i;
      ai[batchRank + 1] = ta ? i : p;
      auto bi = index;
      bi[batchRank] = tb ? j : p;
      bi[batchRank + 1] = tb ? p : j;
      sum += broadcastAt(a, ai) * broadcastAt(b, bi);
    }
    out.values[static_cast<std::size_t>(o)] = sum;
  }
  return out;
}

Dense layout(const std::string& op, const std::vector<Dense>& in,
             const ops::Attributes& attributes) {
  const Dense& x = in[0];
  if (op == "reshape") {
    Shape shape = ops::intsAttribute(attributes, "shape");
    for (auto& d : shape) {
      // With the -1 still in place the product is negative, so negating it gives the product of
      // the known sizes: 24 values with {2, -1, 3} gives 24 / 6 = 4. Row-major values stay in
      // place.
      if (d == -1) d = elementCount(x.shape) / -elementCount(shape);
    }
    return {shape, x.values};
  }
  if (op == "transpose") {
    const auto permutation = ops::intsAttribute(attributes, "permutation");
    Shape shape;
    for (auto p : permutation) shape.push_back(x.shape[static_cast<std::size_t>(p)]);
    Dense out = withShape(shape);
    for (std::int64_t o = 0; o < elementCount(shape); ++o) {
      const auto index = indexOf(o, shape);
      std::vector<std::int64_t> source(index.size());
      // Output axis d is input axis permutation[d], so the source index is scattered back through
      // the permutation.
      for (std::size_t d = 0; d < index.size(); ++d)
        source[static_cast<std::size_t>(permutation[d])] = index[d];
      out.values[static_cast<std::size_t>(o)] =
          x.values[static_cast<std::size_t>(linearOf(source, x.shape))];
    }
    return out;
  }
  if (op == "slice") {
    const auto begin = ops::intsAttribute(attributes, "begin");
    const auto end = ops::intsAttribute(attributes, "end");
    const auto step = attributes.contains("step") ? ops::intsAttribute(attributes, "step")
                                                  : std::vector<std::int64_t>(x.shape.size(), 1);
    std::vector<std::vector<std::int64_t>> picks(x.shape.size());
    Shape shape;
    for (std::size_t d = 0; d < x.shape.size(); ++d) {
      // Negative bounds count from the end and both are clamped to [0, size]; e.g. size 5, begin
      // -3, end 5, step 2 picks {2, 4}.
      const auto from =
          std::clamp(begin[d] < 0 ? begin[d] + x.shape[d] : begin[d], std::int64_t{0}, x.shape[d]);
      const auto to =
          std::clamp(end[d] < 0 ? end[d] + x.shape[d] : end[d], std::int64_t{0}, x.shape[d]);
      for (auto i = from; i < to; i += step[d]) picks[d].push_back(i);
      shape.push_back(static_cast<std::int64_t>(picks[d].size()));
    }
    Dense out = withShape(shape);
    for (std::int64_t o = 0; o < elementCount(shape); ++o) {
      auto index = indexOf(o, shape);
      for (std::size_t d = 0; d < index.size(); ++d)
        index[d] = picks[d][static_cast<std::size_t>(index[d])];
      out.values[static_cast<std::size_t>(o)] =
          x.values[static_cast<std::size_t>(linearOf(index, x.shape))];
    }
    return out;
  }
  if (op == "concat") {
    const std::size_t axis = axisAttribute(attributes, "axis", x.shape.size(), 0);
    Shape shape = x.shape;
    shape[axis] = 0;
    for (const auto& part : in) shape[axis] += part.shape[axis];
    Dense out = withShape(shape);
    for (std::int64_t o = 0; o < elementCount(shape); ++o) {
      auto index = indexOf(o, shape);
      // Subtracts the sizes of earlier parts until the index falls inside one: parts of sizes 2
      // and 3 at index 3 give part 1, local index 1.
      std::size_t part = 0;
      while (index[axis] >= in[part].shape[axis]) index[axis] -= in[part++].shape[axis];
      out.values[static_cast<std::size_t>(o)] =
          in[part].values[static_cast<std::size_t>(linearOf(index, in[part].shape))];
    }
    return out;
  }
  // gather
  const std::size_t axis = axisAttribute(attributes, "axis", x.shape.size(), 0);
  const Dense& indices = in[1];
  // The output shape is x's leading axes, then the whole index shape, then x's trailing axes; x
  // {2, 3} along axis 1 with indices {2, 3} gives {2, 2, 3}.
  Shape shape(x.shape.begin(), x.shape.begin() + static_cast<std::ptrdiff_t>(axis));
  shape.insert(shape.end(), indices.shape.begin(), indices.shape.end());
  shape.insert(shape.end(), x.shape.begin() + static_cast<std::ptrdiff_t>(axis) + 1, x.shape.end());
  Dense out = withShape(shape);
  for (std::int64_t o = 0; o < elementCount(shape); ++o) {
    const auto index = indexOf(o, shape);
    std::vector<std::int64_t> picked(
        index.begin() + static_cast<std::ptrdiff_t>(axis),
        index.begin() + static_cast<std::ptrdiff_t>(axis + indices.shape.size()));
    auto chosen = static_cast<std::int64_t>(
        indices.values[static_cast<std::size_t>(linearOf(picked, indices.shape))]);
    // Index values are truncated from double, and one negative index wraps once from the end of
    // the axis.
    if (chosen < 0) chosen += x.shape[axis];
    std::vector<std::int64_t> source(index.begin(),
                                     index.begin() + static_cast<std::ptrdiff_t>(axis));
    source.push_back(chosen);
    source.insert(source.end(),
                  index.begin() + static_cast<std::ptrdiff_t>(axis + indices.shape.size()),
                  index.end());
    out.values[static_cast<std::size_t>(o)] =
        x.values[static_cast<std::size_t>(linearOf(source, x.shape))];
  }
  return out;
}

Dense alongAxis(const std::string& op, const std::vector<Dense>& in,
                const ops::Attributes& attributes) {
  const Dense& x = in[0];
  const std::size_t axis = axisAttribute(attributes, "axis", x.shape.size(), -1);
  Dense out = withShape(x.shape);
  std::vector<double> argmaxes;
  forLanes(x.shape, axis, [&](const std::vector<std::int64_t>& lane) {
    std::vector<double> v;
    for (auto i : lane) v.push_back(x.values[static_cast<std::size_t>(i)]);
    const double maximum = *std::max_element(v.begin(), v.end());
    double sumExp = 0, mean = 0, variance = 0;
    // Exponents are taken relative to the lane maximum so large logits cannot overflow; the mean
    // and the population variance (divided by n, not n - 1) serve layerNorm.
    for (double e : v) sumExp += std::exp(e - maximum), mean += e;
    mean /= static_cast<double>(v.size());
    for (double e : v) variance += (e - mean) * (e - mean);
    variance /= static_cast<double>(v.size());
    // max_element returns the first of equal maxima, so ties go to the lowest index.
    argmaxes.push_back(static_cast<double>(std::max_element(v.begin(), v.end()) - v.begin()));
    for (std::size_t k = 0; k < v.size(); ++k) {
      double r = 0;
      if (op == "softmax") r = std::exp(v[k] - maximum) / sumExp;
      if (op == "logSoftmax") r = v[k] - maximum - std::log(sumExp);
      if (op == "layerNorm") {
        r = (v[k] - mean) / std::sqrt(variance + ops::floatAttribute(attributes, "epsilon", 1e-5));
        // Optional scale and bias are indexed by position within the lane, not by the element's
        // position in the tensor.
        if (in.size() > 1) r *= in[1].values[k];
        if (in.size() > 2) r += in[2].values[k];
      }
      out.values[static_cast<std::size_t>(lane[k])] = r;
    }
  });
  if (op != "argmax") return out;
  Shape shape = x.shape;
  // argmax results were pushed in lane order, which is row-major over the reduced shape, so they
  // fill it directly whether the axis is kept as 1 or removed.
  if (ops::intAttribute(attributes, "keepDimensions", 0) != 0) {
    shape[axis] = 1;
  } else {
    shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(axis));
  }
  return {shape, argmaxes};
}

}  // namespace

// Reads elements through value(i) in row-major order, so the Dense is contiguous whatever the
// array's layout.
Dense toDense(const MultiArray& array) {
  Dense dense{array.shape(), {}};
  for (std::int64_t i = 0; i < array.count(); ++i) dense.values.push_back(array.value(i));
  return dense;
}

double nearestHalf(double x) {
  if (!std::isfinite(x) || x == 0) return x;
  const double magnitude = std::fabs(x);
  // float16 has 10 stored fraction bits, so one step is 2^(exponent - 10); holding the exponent at
  // -14 or above gives subnormals the fixed step 2^-24.
  const int exponent = std::max(static_cast<int>(std::floor(std::log2(magnitude))), -14);
  const double quantum = std::ldexp(1.0, exponent - 10);
  const double rounded = std::nearbyint(magnitude / quantum) * quantum;  // ties to even
  // Magnitudes from 65520, the midpoint above the largest finite float16, round to infinity.
  const double result = rounded >= 65520.0 ? std::numeric_limits<double>::infinity() : rounded;
  return std::copysign(result, x);
}

Dense referenceOp(const std::string& op, const std::vector<Dense>& inputs,
                  const ops::Attributes& attributes, DataType outputType) {
  Dense out;
  if (op == "add" || op == "sub" || op == "mul" || op == "div") {
    // The output rank is the larger input rank, and each right-aligned axis takes the larger size:
    // {2, 1, 4} with {3, 1} gives {2, 3, 4}.
    Shape shape =
        inputs[0].shape.size() >= inputs[1].shape.size() ? inputs[0].shape : inputs[1].shape;
    const std::size_t rank = shape.size();
    for (const auto& in : inputs) {
      for (std::size_t d = 0; d < in.shape.size(); ++d) {
        auto& s = shape[d + rank - in.shape.size()];
        s = std::max(s, in.shape[d]);
      }
    }
    out = withShape(shape);
    for (std::int64_t o = 0; o < elementCount(shape); ++o) {
      const auto index = indexOf(o, shape);
      out.values[static_cast<std::size_t>(o)] =
          binary(op, broadcastAt(inputs[0], index), broadcastAt(inputs[1], index), outputType);
    }
  } else if (op == "relu" || op == "sigmoid" || op == "silu" || op == "gelu" || op == "tanh") {
    out = inputs[0];
    for (auto& v : out.values) v = unary(op, v);
  } else if (op == "softmax" || op == "logSoftmax" || op == "layerNorm" || op == "argmax") {
    out = alongAxis(op, inputs, attributes);
  } else if (op == "matmul") {
    out = matmul(inputs, attributes);
  } else if (op == "cast") {
    // cast only copies; the conversion itself is the storeAs rounding applied below.
    out = inputs[0];
  } else {
    out = layout(op, inputs, attributes);
  }
  // Every op's result goes through the output type's rounding, so the reference holds exactly the
  // values the runtime can store.
  for (auto& v : out.values) v = storeAs(outputType, v);
  return out;
}

}  // namespace hushscribe::runtime::testing
