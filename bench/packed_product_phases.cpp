// Where the time of one packed product goes, on one thread, at the encoders' shapes: the whole
// call, its own passes over the rows (quantising or rounding them, giving the results their rows'
// and columns' scales) measured alone, and oneDNN's primitive on the same shape and types in a call
// of its own. Weights are either hot (the same product again and again, as a standalone call
// measures them) or cold (a layer's worth of distinct products in turn, as a model runs them). Min
// of many calls: these machines are shared.
//
//   packed_product_phases [--calls N]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dnnl.hpp>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engines/runtime/bfloat16.h"
#include "engines/runtime/kernels/aligned_vector.h"
#include "engines/runtime/kernels/bfloat16_rows.h"
#include "engines/runtime/kernels/int8_rows.h"
#include "engines/runtime/kernels/packed_product.h"

namespace {

using hushscribe::runtime::kernels::AlignedVector;
using hushscribe::runtime::kernels::PackedProduct;
using hushscribe::runtime::kernels::StoredWeights;
using hushscribe::runtime::kernels::WeightStorage;

struct Shape {
  std::int64_t m, n, k;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double fastest(int calls, const std::function<void(int)>& body) {
  body(0);
  double best = 1e30;
  for (int i = 0; i < calls; ++i) {
    const double started = now();
    body(i);
    best = std::min(best, now() - started);
  }
  return best;
}

// oneDNN alone: rows and weights already in the product's types, weights in its own layout.
double standalone(const Shape& s, WeightStorage storage, int calls) {
  using dt = dnnl::memory::data_type;
  using tag = dnnl::memory::format_tag;
  const bool int8 = storage == WeightStorage::int8;
  const dt in = int8 ? dt::s8 : dt::bf16;
  static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  const dnnl::matmul::primitive_desc description(
      dnnl::matmul::desc(dnnl::memory::desc({s.m, s.k}, in, tag::ab),
                         dnnl::memory::desc({s.k, s.n}, in, tag::any),
                         dnnl::memory::desc({s.m, s.n}, int8 ? dt::s32 : dt::f32, tag::ab)),
      engine);
  dnnl::memory a(description.src_desc(), engine), w(description.weights_desc(), engine),
      c(description.dst_desc(), engine);
  std::mt19937 random(2);
  // Random bytes: the matrix units' speed does not depend on them, but nothing is left to chance.
  for (auto* m : {&a, &w, &c}) {
    auto* bytes = static_cast<std::uint8_t*>(m->get_data_handle());
    for (std::size_t i = 0; i < m->get_desc().get_size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(random() % 64);
  }
  const dnnl::matmul product(description);
  dnnl::stream stream(engine);
  return fastest(calls, [&](int) {
    product.execute(stream, {{DNNL_ARG_SRC, a}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_DST, c}});
    stream.wait();
  });
}

void measure(const Shape& s, WeightStorage storage, int calls) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> values(-1, 1);
  // Rows and results on cache lines, as the memory plan places a model's values.
  AlignedVector<float> a(static_cast<std::size_t>(s.m * s.k)),
      c(static_cast<std::size_t>(s.m * s.n));
  for (auto& v : a) v = values(random);
  const std::size_t count = static_cast<std::size_t>(s.k * s.n);
  std::vector<std::int8_t> int8(count);
  std::vector<std::uint16_t> bf16(count);
  std::vector<float> scales(static_cast<std::size_t>(s.n), 0.01f), bias(scales);
  for (std::size_t i = 0; i < count; ++i) {
    int8[i] = static_cast<std::int8_t>(random() % 255 - 127);
    bf16[i] = hushscribe::runtime::floatToBfloat16(values(random));
  }
  const bool isInt8 = storage == WeightStorage::int8;
  const StoredWeights weights{
      storage,      isInt8 ? static_cast<const void*>(int8.data()) : bf16.data(), s.k, s.n, 1, s.k,
      scales.data()};
  // 24 layers' worth: more than the caches hold, as a model's weights are.
  constexpr int kLayers = 24;
  std::vector<std::unique_ptr<PackedProduct>> layers;
  layers.reserve(kLayers);
  for (int i = 0; i < kLayers; ++i)
    layers.push_back(std::make_unique<PackedProduct>(weights, bias.data()));
  const double flops = 2.0 * static_cast<double>(s.m * s.n) * static_cast<double>(s.k);
  const auto rate = [&](double seconds) { return flops / seconds / 1e9; };
  const double hot = fastest(calls, [&](int) { layers[0]->run(a.data(), s.m, c.data()); });
  double cold = 1e30;
  for (int round = 0; round < std::max(1, calls / kLayers); ++round) {
    for (auto& layer : layers) {
      const double started = now();
      layer->run(a.data(), s.m, c.data());
      cold = std::min(cold, now() - started);
    }
  }
  std::vector<std::int8_t> q(a.size());
  std::vector<float> rowScales(static_cast<std::size_t>(s.m));
  std::vector<std::uint16_t> rounded(a.size());
  const double convert = fastest(calls, [&](int) {
    if (isInt8) {
      hushscribe::runtime::kernels::quantizeRows(a.data(), s.m, s.k, q.data(), rowScales.data());
    } else {
      hushscribe::runtime::kernels::roundToBfloat16(a.data(), rounded.data(), rounded.size());
    }
  });
  const double scale =
      isInt8 ? fastest(calls,
                       [&](int) {
                         hushscribe::runtime::kernels::scaleRows(
                             c.data(), s.m, s.n, rowScales.data(), scales.data(), bias.data());
                       })
             : 0.0;
  const double alone = standalone(s, storage, calls);
  std::printf(
      "%-5s %5ld x %5ld x %5ld  call hot %8.3f ms (%6.0f GFLOP/s)  cold %8.3f ms (%6.0f)  "
      "convert %6.3f  scale %6.3f  oneDNN alone %8.3f ms (%6.0f)  hot/alone %3.0f%%  "
      "cold/alone %3.0f%%\n",
      isInt8 ? "int8" : "bf16", static_cast<long>(s.m), static_cast<long>(s.n),
      static_cast<long>(s.k), hot * 1e3, rate(hot), cold * 1e3, rate(cold), convert * 1e3,
      scale * 1e3, alone * 1e3, rate(alone), 100 * alone / hot, 100 * alone / cold);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 40;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--calls") calls = std::stoi(argv[i + 1]);
  }
  omp_set_num_threads(1);
  const Shape shapes[] = {{188, 4096, 1024}, {188, 1024, 4096}, {188, 1024, 1024},
                          {94, 4096, 1024},  {94, 1024, 1024},  {1500, 2048, 512}};
  for (const auto storage : {WeightStorage::int8, WeightStorage::bfloat16}) {
    for (const auto& s : shapes) measure(s, storage, calls);
  }
  return 0;
}
