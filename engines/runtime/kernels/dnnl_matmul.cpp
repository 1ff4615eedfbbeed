// General matrix products on oneDNN's matmul primitive. Primitives are built once per problem
// layout and kept: building one costs far more than running a small product.
#include <dnnl.hpp>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engines/runtime/kernels/dnnl_support.h"
#include "engines/runtime/kernels/gemm_variants.h"

namespace hushscribe::runtime::kernels {
namespace {

using Layout = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                          std::int64_t, std::int64_t, std::int64_t, bool>;

struct Prepared {
  dnnl::matmul primitive;
  dnnl::memory::desc a, b, c, bias, scratchpad;
};

// The strides come straight from the operands, so column-major or transposed views need no copy.
// The bias is a single row broadcast over all m rows, with an empty descriptor when there is none.
// User scratchpad mode makes the caller supply the primitive's work memory.
Prepared prepare(const GemmProblem& p) {
  using dt = dnnl::memory::data_type;
  const dnnl::memory::desc a({p.m, p.k}, dt::f32, {p.a.rowStride, p.a.columnStride});
  const dnnl::memory::desc b({p.k, p.n}, dt::f32, {p.b.rowStride, p.b.columnStride});
  const dnnl::memory::desc c({p.m, p.n}, dt::f32, {p.ldc, 1});
  const dnnl::memory::desc bias =
      p.bias ? dnnl::memory::desc({1, p.n}, dt::f32, {p.n, 1}) : dnnl::memory::desc();
  dnnl::primitive_attr attributes;
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  const dnnl::matmul::primitive_desc description(dnnl::matmul::desc(a, b, bias, c), attributes,
                                                 cpuEngine());
  return {dnnl::matmul(description), a, b, c, bias, description.scratchpad_desc()};
}

const Prepared& preparedFor(const GemmProblem& p) {
  static std::mutex mutex;
  static std::map<Layout, Prepared> cache;
  // The key holds every value the descriptors depend on. Only whether a bias is present matters,
  // because its layout follows n. Data pointers are left out, so one primitive serves every buffer
  // with this layout.
  const Layout layout{p.m,
                      p.n,
                      p.k,
                      p.a.rowStride,
                      p.a.columnStride,
                      p.b.rowStride,
                      p.b.columnStride,
                      p.ldc,
                      p.bias != nullptr};
  std::lock_guard lock(mutex);
  auto found = cache.find(layout);
  // prepare runs under the lock, so two threads meeting a new layout at once build it only once.
  if (found == cache.end()) found = cache.emplace(layout, prepare(p)).first;
  return found->second;  // map nodes stay put, so the reference outlives the lock
}

}  // namespace

void dnnlGemm(const GemmProblem& p) {
  if (p.m == 0 || p.n == 0) return;
  // With k of 0, each row of c becomes the bias, or zeros without one. For example, m 2, n 3 and
  // bias {1, 2, 3} give two rows of 1, 2, 3. Only the first n elements of each ldc-strided row are
  // written.
  if (p.k == 0) {  // an empty sum: the bias alone
    for (std::int64_t i = 0; i < p.m; ++i) {
      for (std::int64_t j = 0; j < p.n; ++j) p.c[i * p.ldc + j] = p.bias ? p.bias[j] : 0.0f;
    }
    return;
  }
  const Prepared& prepared = preparedFor(p);
  // It is held until after the wait, so the primitive runs on one OpenMP thread throughout.
  const SingleThreaded singleThreaded;
  dnnl::stream& stream = threadStream();
  // Scratch is per thread, so concurrent calls never share it. It grows to the largest size seen
  // and is reused.
  thread_local std::vector<std::byte> scratch;
  scratch.resize(prepared.scratchpad.get_size());
  auto& engine = cpuEngine();
  std::unordered_map<int, dnnl::memory> arguments{
      {DNNL_ARG_SRC, dnnl::memory(prepared.a, engine, const_cast<float*>(p.a.data))},
      {DNNL_ARG_WEIGHTS, dnnl::memory(prepared.b, engine, const_cast<float*>(p.b.data))},
      {DNNL_ARG_DST, dnnl::memory(prepared.c, engine, p.c)},
      {DNNL_ARG_SCRATCHPAD, dnnl::memory(prepared.scratchpad, engine, scratch.data())},
  };
  // The bias argument is passed only for layouts whose primitive was built with a bias.
  if (p.bias) {
    arguments.emplace(DNNL_ARG_BIAS,
                      dnnl::memory(prepared.bias, engine, const_cast<float*>(p.bias)));
  }
  prepared.primitive.execute(stream, arguments);
  // The wait makes c complete before returning and before SingleThreaded restores the thread
  // count.
  stream.wait();
}

}  // namespace hushscribe::runtime::kernels
