// Attention's products on oneDNN's bfloat16 matmul. An encoder runs the same few shapes (a full
// block of queries and the last one) for every head of every layer, so primitives are built once
// per shape and kept.
#include "engines/runtime/kernels/attention_products.h"

#include <dnnl.hpp>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engines/runtime/kernels/dnnl_support.h"

namespace hushscribe::runtime::kernels {
namespace {

// m × k times k × n, the right operand read with these strides (rows, columns).
using Shape = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

struct Prepared {
  dnnl::matmul primitive;
  dnnl::memory::desc a, b, c, scratchpad;
};

Prepared prepare(const Shape& shape) {
  using dt = dnnl::memory::data_type;
  const auto [m, n, k, bRowStride, bColumnStride] = shape;
  const dnnl::memory::desc a({m, k}, dt::bf16, {k, 1});
  const dnnl::memory::desc b({k, n}, dt::bf16, {bRowStride, bColumnStride});
  const dnnl::memory::desc c({m, n}, dt::f32, {n, 1});
  dnnl::primitive_attr attributes;
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  const dnnl::matmul::primitive_desc description(dnnl::matmul::desc(a, b, c), attributes,
                                                 cpuEngine());
  return {dnnl::matmul(description), a, b, c, description.scratchpad_desc()};
}

const Prepared& preparedFor(const Shape& shape) {
  static std::mutex mutex;
  static std::map<Shape, Prepared> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(shape);
  if (found == cache.end()) found = cache.emplace(shape, prepare(shape)).first;
  return found->second;  // map nodes stay put, so the reference outlives the lock
}

void multiply(const Shape& shape, const std::uint16_t* a, const std::uint16_t* b, float* c) {
  const Prepared& prepared = preparedFor(shape);
  const SingleThreaded singleThreaded;
  thread_local std::vector<std::byte> scratch;
  scratch.resize(prepared.scratchpad.get_size());
  auto& engine = cpuEngine();
  const std::unordered_map<int, dnnl::memory> arguments{
      {DNNL_ARG_SRC, dnnl::memory(prepared.a, engine, const_cast<std::uint16_t*>(a))},
      {DNNL_ARG_WEIGHTS, dnnl::memory(prepared.b, engine, const_cast<std::uint16_t*>(b))},
      {DNNL_ARG_DST, dnnl::memory(prepared.c, engine, c)},
      {DNNL_ARG_SCRATCHPAD, dnnl::memory(prepared.scratchpad, engine, scratch.data())},
  };
  dnnl::stream& stream = threadStream();
  prepared.primitive.execute(stream, arguments);
  stream.wait();
}

}  // namespace

bool hasBfloat16AttentionProducts() {
  // The ISA values are bit sets, each holding the bits of the sets it extends.
  const auto bits = [](dnnl::cpu_isa isa) { return static_cast<unsigned>(isa); };
  static const bool native =
      (bits(dnnl::get_effective_cpu_isa()) & bits(dnnl::cpu_isa::avx512_core_bf16)) ==
      bits(dnnl::cpu_isa::avx512_core_bf16);
  return native;
}

void bfloat16Scores(const std::uint16_t* q, const std::uint16_t* k, std::int64_t rows,
                    std::int64_t keys, std::int64_t depth, float* scores) {
  // kᵀ is k read column by column.
  multiply({rows, keys, depth, 1, depth}, q, k, scores);
}

void bfloat16WeightedSum(const std::uint16_t* weights, const std::uint16_t* v, std::int64_t rows,
                         std::int64_t keys, std::int64_t depth, float* out) {
  multiply({rows, depth, keys, depth, 1}, weights, v, out);
}

}  // namespace hushscribe::runtime::kernels
