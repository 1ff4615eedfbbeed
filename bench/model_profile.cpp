/*
 * Prints a breakdown of a model's prediction time. printProfile times the body with a PlanProfile
 * attached, then runs it once more with oneDNN's verbose reports captured, after detaching so that
 * the reporting stays out of the timings. The profile's shares are printed first, then a table
 * that sets each product shape against oneDNN's standalone one-thread rate, then the oneDNN
 * products that match no product step. The captured products feed both of the last two tables
 * through isBandOf.
 */
#include "bench/model_profile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "bench/onednn_products.h"
#include "engines/runtime/plan_profile.h"

namespace hushscribe::bench {
namespace {

using runtime::ProductShape;
using runtime::StepTimes;

// Any arithmetic other than int8 and bfloat16 leaves the switch and prints as float32.
std::string arithmeticName(runtime::kernels::ProductArithmetic arithmetic) {
  switch (arithmetic) {
    case runtime::kernels::ProductArithmetic::int8:
      return "int8";
    case runtime::kernels::ProductArithmetic::bfloat16:
      return "bfloat16";
    case runtime::kernels::ProductArithmetic::float32:
      break;
  }
  return "float32";
}

void printShares(const runtime::PlanProfile& profile, int runs) {
  std::printf("    %6s %10s  %s\n", "share", "ms/run", "op family");
  for (const auto& share : profile.shares()) {
    std::printf("    %5.1f%% %10.3f  %s\n", 100 * share.share, share.seconds * 1e3 / runs,
                share.what.c_str());
  }
}

void printProducts(const runtime::PlanProfile& profile,
                   const std::vector<ExecutedProduct>& executed, int runs, int threads) {
  std::vector<std::pair<ProductShape, StepTimes>> products;
  // Copied so it can be ordered by total time, largest first; stable_sort keeps the profile's
  // order among equal times.
  for (const auto& entry : profile.byProduct()) products.push_back(entry);
  if (products.empty()) return;
  std::stable_sort(products.begin(), products.end(), [](const auto& a, const auto& b) {
    return a.second.nanoseconds > b.second.nanoseconds;
  });
  std::printf(
      "    products (ratio: the runtime's rate against %d threads at oneDNN's standalone rate on "
      "one thread)\n",
      threads);
  std::printf("    %-22s %-30s %9s %8s %8s %10s %6s  %-25s %s\n", "batch x M x N x K",
              "rows x weights -> multiplied", "calls/run", "ms/run", "GFLOP/s", "oneDNN 1t",
              "ratio", "runtime's oneDNN kernel", "standalone kernel");
  for (const auto& [shape, times] : products) {
    const std::string dims = std::to_string(shape.batch) + " x " + std::to_string(shape.m) + " x " +
                             std::to_string(shape.n) + " x " + std::to_string(shape.k);
    const std::string types =
        runtime::dataTypeName(shape.rows) + " x " + runtime::dataTypeName(shape.weights) + " -> " +
        (shape.packedAs ? "packed " + arithmeticName(*shape.packedAs) : "unpacked");
    const double seconds = static_cast<double>(times.nanoseconds) * 1e-9;
    // The rate over all calls is one call's flops times the call count, divided by their total
    // time: 80 calls of 188 x 4096 x 1024 (about 1.58e9 flops each) in 0.5 s give about 252
    // GFLOP/s.
    const double rate = shape.flops() * static_cast<double>(times.calls) / seconds;
    // Builds and times a oneDNN primitive for every row, spending at least a tenth of a second on
    // each.
    const StandaloneProduct standalone = measureStandaloneProduct(shape);
    // The ideal scales the one-thread rate linearly by the thread count. When oneDNN had no
    // primitive the rate is 0, and the ratio prints 0 rather than dividing by zero.
    const double ideal = standalone.flopsPerSecond * threads;
    const std::string kernels = kernelsOf(shape, executed);
    std::printf("    %-22s %-30s %9.1f %8.3f %8.1f %10.1f %5.0f%%  %-25s %s\n", dims.c_str(),
                types.c_str(), static_cast<double>(times.calls) / runs, seconds * 1e3 / runs,
                rate / 1e9, standalone.flopsPerSecond / 1e9, ideal > 0 ? 100 * rate / ideal : 0.0,
                kernels.empty() ? "(own kernel)" : kernels.c_str(), standalone.kernel.c_str());
  }
}

// Products that belong to no product step: the ones convolutions, attention and recurrent cells
// hand to oneDNN.
void printProductsInsideOps(const runtime::PlanProfile& profile,
                            const std::vector<ExecutedProduct>& executed) {
  const auto products = profile.byProduct();
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string, std::string>, int>
      inside;
  for (const auto& e : executed) {
    // An executed product counts as inside another op when it is a band of none of the profiled
    // product shapes. The map counts those per shape, type and kernel, and they print in the key's
    // sorted order.
    const bool ofAStep = std::any_of(products.begin(), products.end(),
                                     [&](const auto& entry) { return isBandOf(e, entry.first); });
    if (!ofAStep) ++inside[{e.m, e.n, e.k, e.sourceType, e.kernel}];
  }
  if (inside.empty()) return;
  std::printf("    oneDNN products inside other ops, one run:\n");
  std::printf("    %-22s %-6s %6s  %s\n", "M x N x K", "type", "calls", "kernel");
  for (const auto& [key, calls] : inside) {
    const auto& [m, n, k, type, kernel] = key;
    const std::string dims =
        std::to_string(m) + " x " + std::to_string(n) + " x " + std::to_string(k);
    std::printf("    %-22s %-6s %6d  %s\n", dims.c_str(), type.c_str(), calls, kernel.c_str());
  }
}

}  // namespace

void printProfile(const std::string& label, int runs, const std::function<void(int)>& body,
                  int threads) {
  runtime::PlanProfile profile;
  profile.attach();
  for (int r = 0; r < runs; ++r) body(r);
  profile.detach();
  // Uses index runs, one past the profiled ones. Its counts cover a single run, which is why the
  // inside-ops table divides nothing by runs.
  const auto executed = executedProducts([&] { body(runs); });
  std::printf("  profile of %s, %d runs: %.3f ms of predictions per run\n", label.c_str(), runs,
              profile.totalSeconds() * 1e3 / runs);
  printShares(profile, runs);
  printProducts(profile, executed, runs, threads);
  printProductsInsideOps(profile, executed);
}

}  // namespace hushscribe::bench
