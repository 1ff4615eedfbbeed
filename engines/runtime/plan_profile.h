#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/runtime/data_type.h"
#include "engines/runtime/kernels/packed_product.h"

namespace hushscribe::runtime {

namespace format {
struct Graph;
}
struct PlanStep;

// A matrix product as a run performed it: `batch` products of [m, k] rows by [k, n] weights.
// A product packed at load multiplies all its rows at once (batch 1) in `packedAs`.
struct ProductShape {
  std::int64_t batch = 1, m = 0, n = 0, k = 0;
  DataType rows = DataType::float32;
  DataType weights = DataType::float32;
  std::optional<kernels::ProductArithmetic> packedAs;

  double flops() const;
  auto operator<=>(const ProductShape&) const = default;
};

// What the steps of one kind (one op, one product shape) cost in the profiled runs.
struct StepTimes {
  std::int64_t calls = 0;
  std::int64_t nanoseconds = 0;  // wall time of the steps, hand-offs to the pool included
  std::int64_t handOffNanoseconds = 0;
};

// One step of one run, as the execution plan measured it.
struct StepRecord {
  std::size_t step;  // index into the plan's steps
  std::int64_t nanoseconds;
  std::int64_t handOffNanoseconds;
};

// One line of the breakdown of a profile's time.
struct TimeShare {
  std::string what;  // an op family, kPoolHandOffs or kBetweenSteps
  double seconds;
  double share;  // of the total of the profiled runs
};

inline constexpr std::string_view kPoolHandOffs = "pool hand-offs";
inline constexpr std::string_view kBetweenSteps = "between steps";

// Where the time of predictions goes, op by op and product shape by product shape. While a
// profile is attached, every prediction in the process records into it; while none is, the
// execution plan reads no clock at all.
class PlanProfile {
 public:
  PlanProfile() = default;
  ~PlanProfile();
  PlanProfile(const PlanProfile&) = delete;
  PlanProfile& operator=(const PlanProfile&) = delete;

  // One profile is attached at a time; attaching another detaches this one.
  void attach();
  void detach();
  static PlanProfile* attached();

  // A finished run of `steps` (of `graph`) that took `nanoseconds` in all.
  void addRun(const format::Graph& graph, std::span<const PlanStep> steps,
              std::span<const StepRecord> records, std::int64_t nanoseconds);

  std::int64_t runs() const;
  double totalSeconds() const;
  std::map<std::string, StepTimes, std::less<>> byOp() const;
  std::map<ProductShape, StepTimes> byProduct() const;
  // The total split by op family (without their hand-offs), then the pool's hand-offs and the
  // time spent between steps (checking inputs and the memo, copying outputs), largest first.
  // The shares add up to one.
  std::vector<TimeShare> shares() const;

 private:
  mutable std::mutex mutex_;
  std::int64_t runs_ = 0;
  std::int64_t nanoseconds_ = 0;
  std::map<std::string, StepTimes, std::less<>> byOp_;
  std::map<ProductShape, StepTimes> byProduct_;
};

// The family an op's time is counted in ("matrix products", "layer norm and normalization",
// ...); "other" for an op the profile does not know.
std::string_view opFamily(std::string_view op);

// The shape of a product step of `graph`; nothing for other steps.
std::optional<ProductShape> productShapeOf(const format::Graph& graph, const PlanStep& step);

}  // namespace hushscribe::runtime
