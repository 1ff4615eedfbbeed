/*
 * Reads the compiled model in a folder and derives two static costs from its graph's value shapes:
 * the floating-point operations of one prediction, summed over matmul, quantizedMatmul,
 * convolution, attention and lstmCell nodes, and the bytes of every constant value. Each function
 * reads the file again, and any other op adds nothing to the count.
 */
#include "bench/model_costs.h"

#include "engines/runtime/format/model_file.h"
#include "engines/runtime/runtime.h"

namespace hushscribe::bench {

double modelFlops(const std::filesystem::path& modelFolder) {
  const auto file = runtime::format::readModelFile(modelFolder);
  const auto& values = file.graph.values;
  double flops = 0;
  for (const auto& node : file.graph.nodes) {
    const auto& out = values[node.output].type.shape;
    const auto shapeOf = [&](std::size_t i) { return values[node.inputs[i]].type.shape; };
    const double outputs = static_cast<double>(runtime::elementCount(out));
    if (node.op == "matmul" || node.op == "quantizedMatmul") {
      const auto a = shapeOf(0);
      const auto transposed = node.attributes.find("transposeA");
      const bool ta =
          transposed != node.attributes.end() && std::get<std::int64_t>(transposed->second);
      // Two operations per multiply-add and K multiply-adds per output, where K is A's last
      // dimension, or its second-to-last when transposeA is set: A [94, 1024] giving [94, 4096]
      // counts 2·94·4096·1024.
      flops += 2 * outputs * static_cast<double>(a[a.size() - (ta ? 2 : 1)]);
    } else if (node.op == "convolution") {
      const auto w = shapeOf(1);
      // Each output reads every weight of one output channel, which is the weight count divided by
      // w[0]: w [512, 80, 3] gives 240 per output.
      flops += 2 * outputs * static_cast<double>(runtime::elementCount(w) / w[0]);
    } else if (node.op == "attention") {
      flops += 4 * outputs * static_cast<double>(shapeOf(1)[2]);
    } else if (node.op == "lstmCell") {
      const auto x = shapeOf(0), h = shapeOf(1);
      // Four gates, each a product of [x0, x1 + h1] by [x1 + h1, h1], computed in integers before
      // converting: x [1, 80] and h [1, 320] give 2·4·320·400 = 1,024,000.
      flops += 2.0 * static_cast<double>(4 * h[1] * (x[1] + h[1]) * x[0]);
    }
  }
  return flops;
}

double constantBytes(const std::filesystem::path& modelFolder) {
  const auto file = runtime::format::readModelFile(modelFolder);
  double bytes = 0;
  for (const auto& value : file.graph.values) {
    if (value.kind == runtime::format::ValueKind::constant) {
      bytes +=
          static_cast<double>(runtime::elementCount(value.type.shape) *
                              static_cast<std::int64_t>(runtime::elementSize(value.type.type)));
    }
  }
  return bytes;
}

}  // namespace hushscribe::bench
