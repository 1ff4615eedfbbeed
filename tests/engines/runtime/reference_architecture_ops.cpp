/*
 * Computes double-precision reference results for the runtime's architecture ops (convolution,
 * LSTM cell, attention, relative shift, padding, framing, axis reductions, length normalization
 * and masks, and a few element-wise ops) on Dense tensors. referenceArchitectureOp dispatches on
 * the op name to one helper. Each helper takes its inputs by position in `in` and its attributes
 * with defaults, starts from a zero-filled output and fills it with plain nested loops over
 * row-major indices. A name with no reference throws std::logic_error.
 */
#include "tests/engines/runtime/reference_architecture_ops.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hushscribe::runtime::testing {
namespace {

Dense zeros(Shape shape) {
  Dense out{std::move(shape), {}};
  // The output starts as all zeros, so any element a helper never writes stays 0.
  out.values.assign(static_cast<std::size_t>(elementCount(out.shape)), 0.0);
  return out;
}

// Row-major index: for shape [2, 3, 4], index {1, 2, 3} gives (1·3 + 2)·4 + 3 = 23. The index
// needs one entry per dimension, each in range; nothing here checks either.
double& at(Dense& t, std::initializer_list<std::int64_t> index) {
  std::int64_t linear = 0;
  std::size_t d = 0;
  for (auto i : index) linear = linear * t.shape[d++] + i;
  return t.values[static_cast<std::size_t>(linear)];
}

double at(const Dense& t, std::initializer_list<std::int64_t> index) {
  // Shares the index arithmetic of the writable overload; the element is only read through it.
  return at(const_cast<Dense&>(t), index);
}

std::vector<std::int64_t> ints(const ops::Attributes& attributes, const std::string& name,
                               std::vector<std::int64_t> fallback) {
  // Returns `fallback` whenever the attribute is absent.
  return attributes.contains(name) ? ops::intsAttribute(attributes, name) : fallback;
}

// 1-D problems are computed as 2-D ones of height 1.
Dense convolution(const std::vector<Dense>& in, const ops::Attributes& attributes) {
  // A rank-4 input is 2-D [n, c, h, w]; anything else is taken as 1-D [n, c, w] and given a height
  // of 1.
  const bool twoD = in[0].shape.size() == 4;
  const auto lift = [&](const Shape& s) { return twoD ? s : Shape{s[0], s[1], 1, s[2]}; };
  const Dense x{lift(in[0].shape), in[0].values};
  const Dense w{lift(in[1].shape), in[1].values};
  const auto strides = ints(attributes, "strides", std::vector<std::int64_t>(twoD ? 2 : 1, 1));
  // 2-D padding is read as top, left, bottom, right; 1-D padding as left, right.
  const auto padding = ints(attributes, "padding", std::vector<std::int64_t>(twoD ? 4 : 2, 0));
  const std::int64_t sh = twoD ? strides[0] : 1, sw = strides.back();
  const std::int64_t pt = twoD ? padding[0] : 0, pl = padding[twoD ? 1 : 0];
  const std::int64_t pb = twoD ? padding[2] : 0, pr = padding[twoD ? 3 : 1];
  const std::int64_t groups = ops::intAttribute(attributes, "groups", 1);
  const std::int64_t n = x.shape[0], c = x.shape[1], h = x.shape[2], wd = x.shape[3];
  const std::int64_t o = w.shape[0], kh = w.shape[2], kw = w.shape[3];
  // Output size without rounding up: width 10, padding 1 and 1, kernel 3, stride 2 gives (10 + 2 −
  // 3) / 2 + 1 = 5.
  const std::int64_t oh = (h + pt + pb - kh) / sh + 1, ow = (wd + pl + pr - kw) / sw + 1;
  Dense out = zeros({n, o, oh, ow});
  // Channels split evenly into groups: output channel oc reads only the perGroupIn input channels
  // of group oc / perGroupOut, and the weight's second axis counts within that group.
  const std::int64_t perGroupIn = c / groups, perGroupOut = o / groups;
  for (std::int64_t b = 0; b < n; ++b)
    for (std::int64_t oc = 0; oc < o; ++oc)
      for (std::int64_t y = 0; y < oh; ++y)
        for (std::int64_t xx = 0; xx < ow; ++xx) {
          // An optional third input adds one bias per output channel.
          double sum = in.size() == 3 ? in[2].values[static_cast<std::size_t>(oc)] : 0.0;
          const std::int64_t g = oc / perGroupOut;
          for (std::int64_t ic = 0; ic < perGroupIn; ++ic)
            for (std::int64_t ky = 0; ky < kh; ++ky)
              for (std::int64_t kx = 0; kx < kw; ++kx) {
                const std::int64_t iy = y * sh + ky - pt, ix = xx * sw + kx - pl;
                // Positions in the padding contribute nothing, which is padding with zeros.
                if (iy < 0 || iy >= h || ix < 0 || ix >= wd) continue;
                sum += at(x, {b, g * perGroupIn + ic, iy, ix}) * at(w, {oc, ic, ky, kx});
              }
          at(out, {b, oc, y, xx}) = sum;
        }
  // A 1-D problem drops the lifted height of 1 again.
  if (!twoD) out.shape = {n, o, ow};
  return out;
}

double logistic(double v) { return 1 / (1 + std::exp(-v)); }

Dense lstmCell(const std::vector<Dense>& in) {
  // Inputs by position: x [batch, inputs], previous hidden state and previous cell state, both
  // [batch, hidden], input weights [4·hidden, inputs], recurrent weights [4·hidden, hidden], bias
  // [4·hidden].
  const std::int64_t batch = in[0].shape[0], inputs = in[0].shape[1], hidden = in[1].shape[1];
  Dense out = zeros({2, batch, hidden});
  for (std::int64_t b = 0; b < batch; ++b) {
    std::vector<double> gates(static_cast<std::size_t>(4 * hidden));
    for (std::int64_t r = 0; r < 4 * hidden; ++r) {
      double sum = in[5].values[static_cast<std::size_t>(r)];
      for (std::int64_t p = 0; p < inputs; ++p) sum += at(in[0], {b, p}) * at(in[3], {r, p});
      for (std::int64_t p = 0; p < hidden; ++p) sum += at(in[1], {b, p}) * at(in[4], {r, p});
      gates[static_cast<std::size_t>(r)] = sum;
    }
    for (std::int64_t j = 0; j < hidden; ++j) {
      const auto gate = [&](std::int64_t k) {
        // Gate k of unit j sits at k·hidden + j.
        return gates[static_cast<std::size_t>(k * hidden + j)];
      };
      // Gate 1 scales the previous cell and gate 0 scales the tanh of gate 2; gate 3 then scales
      // the tanh of the new cell.
      const double cell =
          logistic(gate(1)) * at(in[2], {b, j}) + logistic(gate(0)) * std::tanh(gate(2));
      // Slice 0 of the output holds the new hidden state, slice 1 the new cell state.
      at(out, {0, b, j}) = logistic(gate(3)) * std::tanh(cell);
      at(out, {1, b, j}) = cell;
    }
  }
  return out;
}

// The bias element for scores (b, h, i, j), broadcast from its own shape.
double biasAt(const Dense& bias, std::int64_t b, std::int64_t h, std::int64_t i, std::int64_t j) {
  const std::int64_t full[4] = {b, h, i, j};
  std::int64_t linear = 0;
  // Shapes are aligned on their last axes and an axis of size 1 is read at 0: a bias of shape
  // [keys] gives shift 3 and reads element j; one of shape [1, 1, queries, keys] reads i·keys + j.
  const std::size_t shift = 4 - bias.shape.size();
  for (std::size_t d = 0; d < bias.shape.size(); ++d) {
    linear = linear * bias.shape[d] + (bias.shape[d] == 1 ? 0 : full[d + shift]);
  }
  return bias.values[static_cast<std::size_t>(linear)];
}

Dense attention(const std::vector<Dense>& in, const ops::Attributes& attributes) {
  const Dense &q = in[0], &k = in[1], &v = in[2];
  // q is [batches, heads, queries, depth] and k and v are [batches, heads, keys, ...]; v is read
  // with q's depth, and the output takes q's shape.
  const std::int64_t batches = q.shape[0], heads = q.shape[1], queries = q.shape[2],
                     depth = q.shape[3], keys = k.shape[2];
  // Without a scale attribute, depth 64 gives 1/√64 = 0.125.
  const double scale = ops::floatAttribute(attributes, "scale", 1 / std::sqrt(double(depth)));
  Dense out = zeros(q.shape);
  for (std::int64_t b = 0; b < batches; ++b)
    for (std::int64_t h = 0; h < heads; ++h)
      for (std::int64_t i = 0; i < queries; ++i) {
        std::vector<double> scores(static_cast<std::size_t>(keys));
        double maximum = -HUGE_VAL, sum = 0;
        for (std::int64_t j = 0; j < keys; ++j) {
          double s = 0;
          for (std::int64_t p = 0; p < depth; ++p) s += at(q, {b, h, i, p}) * at(k, {b, h, j, p});
          // An optional fourth input is a bias added after scaling.
          s = s * scale + (in.size() == 4 ? biasAt(in[3], b, h, i, j) : 0.0);
          scores[static_cast<std::size_t>(j)] = s;
          maximum = std::max(maximum, s);
        }
        // Subtracting the largest score before exp leaves the softmax unchanged but keeps every
        // exp at most 1.
        for (auto& s : scores) sum += (s = std::exp(s - maximum));
        for (std::int64_t p = 0; p < depth; ++p) {
          double r = 0;
          for (std::int64_t j = 0; j < keys; ++j) {
            r += scores[static_cast<std::size_t>(j)] / sum * at(v, {b, h, j, p});
          }
          at(out, {b, h, i, p}) = r;
        }
      }
  return out;
}

// Index helpers over the last axis of an arbitrary-rank tensor.
Dense relativeShift(const Dense& x) {
  // The last two axes [t, width] become [t, t]: out[i][j] = x[i][t − 1 − i + j], so for t = 3 row
  // 0 reads columns 2 to 4 and row 2 reads columns 0 to 2; width must be at least 2t − 1.
  const std::int64_t t = x.shape[x.shape.size() - 2], width = x.shape.back();
  Shape shape = x.shape;
  shape.back() = t;
  Dense out = zeros(shape);
  // Every leading axis is walked as one run of separate [t, width] matrices.
  const std::int64_t matrices = elementCount(x.shape) / (t * width);
  for (std::int64_t m = 0; m < matrices; ++m)
    for (std::int64_t i = 0; i < t; ++i)
      for (std::int64_t j = 0; j < t; ++j) {
        out.values[static_cast<std::size_t>((m * t + i) * t + j)] =
            x.values[static_cast<std::size_t>((m * t + i) * width + t - 1 - i + j)];
      }
  return out;
}

Dense pad(const Dense& x, const ops::Attributes& attributes) {
  // `padding` lists every axis's leading amount first, then every axis's trailing amount:
  // padding[d] before axis d and padding[d + rank] after it.
  const auto padding = ops::intsAttribute(attributes, "padding");
  const bool reflect = ops::intAttribute(attributes, "mode", 0) == 1;
  const std::size_t rank = x.shape.size();
  Shape shape = x.shape;
  for (std::size_t d = 0; d < rank; ++d) shape[d] += padding[d] + padding[d + rank];
  Dense out = zeros(shape);
  for (std::int64_t o = 0; o < elementCount(shape); ++o) {
    auto index = indexOf(o, shape);
    bool inside = true;
    for (std::size_t d = 0; d < rank; ++d) {
      std::int64_t i = index[d] - padding[d];
      if (reflect) {
        // Reflection mirrors about the edge without repeating it: with a length of 4, index −1
        // reads 1 and index 4 reads 2·3 − 4 = 2.
        if (i < 0) i = -i;
        if (i >= x.shape[d]) i = 2 * (x.shape[d] - 1) - i;
      }
      // Whatever still lies outside the input takes the "value" attribute, 0 by default.
      inside = inside && i >= 0 && i < x.shape[d];
      index[d] = i;
    }
    out.values[static_cast<std::size_t>(o)] =
        inside ? x.values[static_cast<std::size_t>(linearOf(index, x.shape))]
               : ops::floatAttribute(attributes, "value", 0.0);
  }
  return out;
}

Dense frame(const Dense& x, const ops::Attributes& attributes) {
  const std::int64_t length = ops::intAttribute(attributes, "length"),
                     hop = ops::intAttribute(attributes, "hop");
  // Frames start every `hop` samples and only whole frames count: 10 samples, length 4, hop 3 give
  // 3 frames, starting at 0, 3 and 6.
  const std::int64_t n = x.shape.back(), frames = (n - length) / hop + 1;
  const std::int64_t signals = elementCount(x.shape) / n;
  Shape shape = x.shape;
  shape.back() = frames;
  // The last axis becomes the frame count and a new last axis of `length` follows.
  shape.push_back(length);
  Dense out = zeros(shape);
  for (std::int64_t s = 0; s < signals; ++s)
    for (std::int64_t f = 0; f < frames; ++f)
      for (std::int64_t t = 0; t < length; ++t) {
        out.values[static_cast<std::size_t>((s * frames + f) * length + t)] =
            x.values[static_cast<std::size_t>(s * n + f * hop + t)];
      }
  return out;
}

// glu, reduceMax and reduceMean along an axis.
Dense alongAxis(const std::string& op, const Dense& x, const ops::Attributes& attributes) {
  const auto rank = static_cast<std::int64_t>(x.shape.size());
  std::int64_t axis = ops::intAttribute(attributes, "axis", -1);
  // A negative axis counts from the end, so the default −1 is the last axis.
  if (axis < 0) axis += rank;
  const std::int64_t length = x.shape[static_cast<std::size_t>(axis)];
  Shape shape = x.shape;
  // glu halves the axis; the reductions shrink it to 1.
  shape[static_cast<std::size_t>(axis)] = op == "glu" ? length / 2 : 1;
  const std::int64_t width = shape[static_cast<std::size_t>(axis)];
  Dense out = zeros(shape);
  for (std::int64_t o = 0; o < elementCount(shape); ++o) {
    auto index = indexOf(o, shape);
    const auto read = [&](std::int64_t i) {
      auto source = index;
      source[static_cast<std::size_t>(axis)] = i;
      return x.values[static_cast<std::size_t>(linearOf(source, x.shape))];
    };
    double r = 0;
    if (op == "glu") {
      const std::int64_t i = index[static_cast<std::size_t>(axis)];
      // glu multiplies each element of the first half by the logistic of the element `width`
      // further along the axis.
      r = read(i) * logistic(read(i + width));
    } else {
      r = read(0);
      for (std::int64_t i = 1; i < length; ++i)
        r = op == "reduceMax" ? std::max(r, read(i)) : r + read(i);
      if (op == "reduceMean") r /= static_cast<double>(length);
    }
    out.values[static_cast<std::size_t>(o)] = r;
  }
  // Reductions remove the axis unless keepDimensions is nonzero; glu always keeps it.
  if (op != "glu" && ops::intAttribute(attributes, "keepDimensions", 0) == 0) {
    out.shape.erase(out.shape.begin() + axis);
  }
  return out;
}

Dense lengthNormalize(const std::vector<Dense>& in, const ops::Attributes& attributes) {
  const Dense& x = in[0];
  const std::int64_t batch = x.shape[0], channels = x.shape[1], frames = x.shape[2];
  const double epsilon = ops::floatAttribute(attributes, "epsilon", 1e-5);
  Dense out = zeros(x.shape);
  for (std::int64_t b = 0; b < batch; ++b) {
    // in[1] gives each batch entry's count of valid frames, cut down to the range 0 to frames.
    const auto valid = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(in[1].values[static_cast<std::size_t>(b)]), 0, frames);
    for (std::int64_t c = 0; c < channels; ++c) {
      double mean = 0, squares = 0;
      for (std::int64_t t = 0; t < valid; ++t) mean += at(x, {b, c, t}) / double(valid);
      for (std::int64_t t = 0; t < valid; ++t) squares += std::pow(at(x, {b, c, t}) - mean, 2);
      // The deviation divides by valid − 1 and is 0 for a single frame, which leaves only epsilon
      // as the divisor; epsilon is added to the deviation, not to the variance.
      const double deviation = valid > 1 ? std::sqrt(squares / double(valid - 1)) : 0.0;
      // Frames past the valid count stay 0, and a count of 0 leaves the whole row 0.
      for (std::int64_t t = 0; t < valid; ++t) {
        at(out, {b, c, t}) = (at(x, {b, c, t}) - mean) / (deviation + epsilon);
      }
    }
  }
  return out;
}

Dense lengthMask(const Dense& lengths, const ops::Attributes& attributes) {
  const std::int64_t size = ops::intAttribute(attributes, "size");
  const auto batch = static_cast<std::int64_t>(lengths.values.size());
  Dense out = zeros({batch, size});
  for (std::int64_t b = 0; b < batch; ++b) {
    for (std::int64_t t = 0; t < size; ++t) {
      // Frame t counts as inside while t is below that entry's length, so a length of 3 marks
      // frames 0 to 2.
      at(out, {b, t}) = t < lengths.values[static_cast<std::size_t>(b)]
                            ? ops::floatAttribute(attributes, "inside", 0.0)
                            : ops::floatAttribute(attributes, "outside", -1e4);
    }
  }
  return out;
}

}  // namespace

Dense referenceArchitectureOp(const std::string& op, const std::vector<Dense>& in,
                              const ops::Attributes& attributes) {
  if (op == "convolution") return convolution(in, attributes);
  if (op == "lstmCell") return lstmCell(in);
  if (op == "attention") return attention(in, attributes);
  if (op == "relativeShift") return relativeShift(in[0]);
  if (op == "pad") return pad(in[0], attributes);
  if (op == "frame") return frame(in[0], attributes);
  if (op == "glu" || op == "reduceMax" || op == "reduceMean")
    return alongAxis(op, in[0], attributes);
  if (op == "lengthNormalize") return lengthNormalize(in, attributes);
  if (op == "lengthMask") return lengthMask(in[0], attributes);
  // What is left are element-wise ops, computed on a copy of the first input.
  Dense out = in[0];
  for (std::size_t i = 0; i < out.values.size(); ++i) {
    double& v = out.values[i];
    if (op == "log") v = std::log(v);
    if (op == "clamp") {
      v = std::clamp(v, ops::floatAttribute(attributes, "minimum", -HUGE_VAL),
                     ops::floatAttribute(attributes, "maximum", HUGE_VAL));
    }
    // The second operand is broadcast when it holds one value; otherwise it is read element for
    // element.
    if (op == "maximum") v = std::max(v, in[1].values[in[1].values.size() == 1 ? 0 : i]);
  }
  // An unknown name is found only here, after the loop, and throws rather than returning the
  // unchanged copy.
  if (op != "log" && op != "clamp" && op != "maximum")
    throw std::logic_error("no reference for " + op);
  return out;
}

}  // namespace hushscribe::runtime::testing
