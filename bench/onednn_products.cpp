/*
 * Sets oneDNN's matmul beside the runtime's products. measureStandaloneProduct builds a one-thread
 * primitive in the element types the runtime multiplies a shape in, and times its median call.
 * executedProducts captures oneDNN's verbose reports while a body runs and parses each matmul line
 * into its kernel, source type and M, K, N. isBandOf and kernelsOf then match those reports back
 * to profiled product shapes.
 */
#include "bench/onednn_products.h"

#include <dnnl_debug.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dnnl.hpp>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace hushscribe::bench {
namespace {

using dt = dnnl::memory::data_type;
using tag = dnnl::memory::format_tag;
using runtime::DataType;
using runtime::ProductShape;
using runtime::kernels::ProductArithmetic;

struct ElementTypes {
  dt rows, weights, sums;
};

// The element types the runtime multiplies `shape` in.
ElementTypes typesOf(const ProductShape& shape) {
  DataType weights = shape.weights;
  // The packed arithmetic overrides the stored weight type, so float16 weights packed as bfloat16
  // are measured as bf16 x bf16 -> f32.
  if (shape.packedAs) {
    weights = *shape.packedAs == ProductArithmetic::int8       ? DataType::int8
              : *shape.packedAs == ProductArithmetic::bfloat16 ? DataType::bfloat16
                                                               : DataType::float32;
  }
  switch (weights) {
    case DataType::int8:
      return {dt::s8, dt::s8, dt::s32};
    case DataType::bfloat16:
      return {dt::bf16, dt::bf16, dt::f32};
    case DataType::float16:
      return {dt::f16, dt::f16, dt::f32};
    case DataType::float32:
    case DataType::float64:
    case DataType::int32:
      // These types fall through and are measured entirely in float32.
      break;
  }
  return {dt::f32, dt::f32, dt::f32};
}

std::string typeName(dt type) { return dnnl_dt2str(static_cast<dnnl_data_type_t>(type)); }

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

// "onednn_verbose,exec,cpu,matmul,<kernel>,undef,src_<type>::... wei_... dst_...,<attributes>,,
// <dims of a>:<dims of b>:<dims of c>,<milliseconds>", dims like "94x1024" or "8x94x64".
std::optional<ExecutedProduct> parseVerboseLine(const std::string& line) {
  const auto fields = split(line, ',');
  // Only executed matmul reports with at least eight fields are taken; creation reports and other
  // primitives are dropped.
  if (fields.size() < 8 || fields[0] != "onednn_verbose" || fields[1] != "exec" ||
      fields[3] != "matmul") {
    return std::nullopt;
  }
  ExecutedProduct product{fields[4], "", 0, 0, 0};
  for (const auto& field : fields) {
    const auto source = field.find("src_");
    if (source != std::string::npos) {
      // The type sits between "src_" and the next ':', so "src_s8::blocked:ab" gives "s8".
      product.sourceType = field.substr(source + 4, field.find(':', source) - source - 4);
      break;
    }
  }
  // The dims are the second-to-last field, since the last field is the time.
  const auto operands = split(fields[fields.size() - 2], ':');
  if (operands.size() < 2) return std::nullopt;
  const auto a = split(operands[0], 'x'), b = split(operands[1], 'x');
  if (a.size() < 2 || b.empty()) return std::nullopt;
  // Batch dimensions are dropped: "8x94x64:8x64x94" gives M 94 and K 64 from A's last two dims,
  // and N 94 from B's last. A non-numeric dim makes stoll throw.
  product.m = std::stoll(a[a.size() - 2]);
  product.k = std::stoll(a.back());
  product.n = std::stoll(b.back());
  return product;
}

}  // namespace

StandaloneProduct measureStandaloneProduct(const ProductShape& shape) {
  const ElementTypes types = typesOf(shape);
  const bool batched = shape.batch > 1;
  const auto dims = [&](std::int64_t rows, std::int64_t columns) {
    return batched ? dnnl::memory::dims{shape.batch, rows, columns}
                   : dnnl::memory::dims{rows, columns};
  };
  const tag plain = batched ? tag::abc : tag::ab;
  // oneDNN sizes its kernel's blocking by the thread count when it makes the primitive.
  const int previousThreads = omp_get_max_threads();
  // Set before the primitive is made, since its blocking is fixed at that point. It is restored on
  // both the normal path and the error path.
  omp_set_num_threads(1);
  try {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    const dnnl::memory::desc a(dims(shape.m, shape.k), types.rows, plain);
    // tag::any lets oneDNN pick its packed layout, as the runtime packs ahead; unpacked weights
    // stay in the plain layout.
    const dnnl::memory::desc weights(dims(shape.k, shape.n), types.weights,
                                     shape.packedAs ? tag::any : plain);
    const dnnl::memory::desc c(dims(shape.m, shape.n), types.sums, plain);
    // Throws dnnl::error when oneDNN has no implementation for the types; the error is caught
    // below.
    const dnnl::matmul::primitive_desc description(dnnl::matmul::desc(a, weights, c), engine);
    std::vector<dnnl::memory> operands{dnnl::memory(description.src_desc(), engine),
                                       dnnl::memory(description.weights_desc(), engine),
                                       dnnl::memory(description.dst_desc(), engine)};
    // 0x3c in every byte is a plain, non-zero number in each of the types.
    for (auto& operand : operands) {
      std::memset(operand.get_data_handle(), 0x3c, operand.get_desc().get_size());
    }
    const dnnl::matmul product(description);
    dnnl::stream stream(engine);
    const auto once = [&] {
      product.execute(stream, {{DNNL_ARG_SRC, operands[0]},
                               {DNNL_ARG_WEIGHTS, operands[1]},
                               {DNNL_ARG_DST, operands[2]}});
      stream.wait();
    };
    once();  // the first call sets oneDNN's kernel up
    std::vector<double> calls;
    const double started = now();
    // Makes at least three timed calls and runs for at least 0.1 s, whichever takes longer.
    while (calls.size() < 3 || now() - started < 0.1) {
      const double callStarted = now();
      once();
      calls.push_back(now() - callStarted);
    }
    omp_set_num_threads(previousThreads);
    // Takes the median by partial sort: with four calls this is index 2, the upper of the two
    // middle ones.
    std::nth_element(calls.begin(), calls.begin() + calls.size() / 2, calls.end());
    return {shape.flops() / calls[calls.size() / 2], description.impl_info_str()};
  } catch (const dnnl::error&) {
    omp_set_num_threads(previousThreads);
    // A rate of 0 marks the shape as unmeasured, and the kernel text names the types, e.g. "none
    // for f16xf16".
    return {0, "none for " + typeName(types.rows) + "x" + typeName(types.weights)};
  }
}

std::vector<ExecutedProduct> executedProducts(const std::function<void()>& body) {
  char path[] = "/tmp/hushscribe-onednn-verbose-XXXXXX";
  const int file = ::mkstemp(path);
  // Without a temporary file no reports are captured and the list is empty.
  if (file < 0) return {};
  // oneDNN writes its reports to standard output: they go to the file for the call's length.
  std::fflush(stdout);
  // The console's descriptor is kept so that standard output can be put back afterwards.
  const int console = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  dnnl::set_verbose(1);
  body();
  dnnl::set_verbose(0);
  // Flushed before restoring, so that buffered report lines land in the file and not on the
  // console.
  std::fflush(stdout);
  ::dup2(console, STDOUT_FILENO);
  ::close(console);
  ::close(file);
  std::vector<ExecutedProduct> executed;
  std::ifstream lines(path);
  for (std::string line; std::getline(lines, line);) {
    if (auto product = parseVerboseLine(line)) executed.push_back(*product);
  }
  ::unlink(path);
  return executed;
}

bool isBandOf(const ExecutedProduct& e, const ProductShape& shape) {
  // Products the runtime does not pack multiply float32 rows when oneDNN runs them.
  const std::string source = shape.packedAs ? typeName(typesOf(shape).rows) : "f32";
  // A band shares K and one full side: for 188 x 4096 x 1024, both 94 x 4096 x 1024 and 188 x 1024
  // x 1024 match, but 188 x 4096 x 512 does not.
  const bool band = (e.n == shape.n && e.m <= shape.m) || (e.m == shape.m && e.n <= shape.n);
  return e.k == shape.k && e.sourceType == source && band;
}

std::string kernelsOf(const ProductShape& shape, const std::vector<ExecutedProduct>& executed) {
  // A set, so each kernel appears once and the names come out in sorted order.
  std::set<std::string> kernels;
  for (const auto& e : executed) {
    if (isBandOf(e, shape)) kernels.insert(e.kernel);
  }
  std::string joined;
  for (const auto& kernel : kernels) joined += (joined.empty() ? "" : "/") + kernel;
  return joined;
}

}  // namespace hushscribe::bench
