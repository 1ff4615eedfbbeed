/*
 * Gathers per-step timings of profiled runs into one process-wide profile and breaks the total
 * down. A single atomic pointer names the attached profile, which callers reach through
 * attached(). After a run, addRun adds each step record under the mutex to a per-op total and, for
 * product steps, to a per-shape total. The getters and shares() take the same mutex and return
 * copies, so they can be called while runs are still being added. shares() regroups the per-op
 * totals into op families and adds lines for pool hand-offs and time between steps.
 */
#include "engines/runtime/plan_profile.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "engines/runtime/format/graph.h"
#include "engines/runtime/plan_step.h"

namespace hushscribe::runtime {
namespace {

// The one attached profile, or null; attach() overwrites it and detach() clears it only if it
// still points at the caller.
std::atomic<PlanProfile*> gAttached{nullptr};

void accumulate(StepTimes& into, const StepRecord& record) {
  // Counts records, not runs: a step with three records in one run adds three calls.
  into.calls += 1;
  into.nanoseconds += record.nanoseconds;
  into.handOffNanoseconds += record.handOffNanoseconds;
}

// For example, 1500000000 ns gives 1.5 s.
double seconds(std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) * 1e-9; }

}  // namespace

// Two flops per multiply-add, worked in double so the product cannot overflow an integer: batch 1,
// m 4, n 8, k 16 gives 2·4·8·16 = 1024.
double ProductShape::flops() const {
  return 2.0 * static_cast<double>(batch) * static_cast<double>(m) * static_cast<double>(n) *
         static_cast<double>(k);
}

// Clears the global pointer only if this profile is still the attached one, so it never leaves the
// pointer dangling at itself.
PlanProfile::~PlanProfile() { detach(); }

// Replaces whatever profile was attached without telling it; that one simply stops receiving runs.
void PlanProfile::attach() { gAttached.store(this); }

void PlanProfile::detach() {
  PlanProfile* self = this;
  // Only clears the pointer when it still holds this profile, so detaching a profile that a later
  // attach() replaced leaves the newer one in place.
  gAttached.compare_exchange_strong(self, nullptr);
}

// Relaxed: only the pointer is read here; the profile's data is guarded by its own mutex.
PlanProfile* PlanProfile::attached() { return gAttached.load(std::memory_order_relaxed); }

void PlanProfile::addRun(const format::Graph& graph, std::span<const PlanStep> steps,
                         std::span<const StepRecord> records, std::int64_t nanoseconds) {
  // One lock for the whole run, so a reader never sees runs_ counted without that run's steps.
  std::lock_guard lock(mutex_);
  runs_ += 1;
  nanoseconds_ += nanoseconds;
  for (const auto& record : records) {
    // record.step is an index into the same plan's steps that produced the records.
    const PlanStep& step = steps[record.step];
    // The transparent comparator lets this look up by the op's name without building a
    // std::string; a key is made only the first time an op is seen.
    auto op = byOp_.find(step.op->name);
    if (op == byOp_.end()) op = byOp_.emplace(std::string(step.op->name), StepTimes{}).first;
    accumulate(op->second, record);
    // Non-product steps have no shape and are counted by op only.
    if (const auto shape = productShapeOf(graph, step)) accumulate(byProduct_[*shape], record);
  }
}

std::int64_t PlanProfile::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

double PlanProfile::totalSeconds() const {
  std::lock_guard lock(mutex_);
  return seconds(nanoseconds_);
}

std::map<std::string, StepTimes, std::less<>> PlanProfile::byOp() const {
  std::lock_guard lock(mutex_);
  return byOp_;
}

std::map<ProductShape, StepTimes> PlanProfile::byProduct() const {
  std::lock_guard lock(mutex_);
  return byProduct_;
}

std::vector<TimeShare> PlanProfile::shares() const {
  std::lock_guard lock(mutex_);
  // Keys are views of the literals opFamily returns or of the two constants, so they outlive this
  // map.
  std::map<std::string_view, std::int64_t> byFamily;
  std::int64_t handOffs = 0, inSteps = 0;
  for (const auto& [op, times] : byOp_) {
    // A family gets its steps' time minus their hand-offs. For a total of 100 ns whose steps took
    // 80 ns, 10 of them in hand-offs: families get 70, hand-offs 10, between steps 20, which sum
    // back to 100.
    byFamily[opFamily(op)] += times.nanoseconds - times.handOffNanoseconds;
    handOffs += times.handOffNanoseconds;
    inSteps += times.nanoseconds;
  }
  byFamily[kPoolHandOffs] += handOffs;
  // Run time spent outside every recorded step.
  byFamily[kBetweenSteps] += nanoseconds_ - inSteps;
  std::vector<TimeShare> shares;
  shares.reserve(byFamily.size());
  for (const auto& [family, nanoseconds] : byFamily) {
    // The share is 0 when no time has been recorded, which avoids dividing by zero.
    shares.push_back({std::string(family), seconds(nanoseconds),
                      nanoseconds_ > 0
                          ? static_cast<double>(nanoseconds) / static_cast<double>(nanoseconds_)
                          : 0.0});
  }
  // Stable, so lines with equal seconds keep the map's alphabetical order of families.
  std::stable_sort(shares.begin(), shares.end(),
                   [](const TimeShare& a, const TimeShare& b) { return a.seconds > b.seconds; });
  return shares;
}

// Exact, case-sensitive lookup of the op name; the static map is built once, and the views
// returned point at string literals that live for the whole program.
std::string_view opFamily(std::string_view op) {
  static const std::map<std::string_view, std::string_view> kFamilies{
      {"matmul", "matrix products"},
      {"quantizedMatmul", "matrix products"},
      {"convolution", "convolutions"},
      {"attention", "attention"},
      {"relativeShift", "attention"},
      {"cacheAttention", "attention"},
      {"layerNorm", "layer norm and normalization"},
      {"lengthNormalize", "layer norm and normalization"},
      {"softmax", "softmax"},
      {"logSoftmax", "softmax"},
      {"add", "element-wise arithmetic"},
      {"sub", "element-wise arithmetic"},
      {"mul", "element-wise arithmetic"},
      {"div", "element-wise arithmetic"},
      {"maximum", "element-wise arithmetic"},
      {"relu", "activations"},
      {"sigmoid", "activations"},
      {"silu", "activations"},
      {"gelu", "activations"},
      {"tanh", "activations"},
      {"log", "activations"},
      {"clamp", "activations"},
      {"glu", "activations"},
      {"reshape", "transposes, reshapes, copies"},
      {"transpose", "transposes, reshapes, copies"},
      {"slice", "transposes, reshapes, copies"},
      {"concat", "transposes, reshapes, copies"},
      {"pad", "transposes, reshapes, copies"},
      {"cast", "casts"},
      {"gather", "lookups, reductions, masks"},
      {"argmax", "lookups, reductions, masks"},
      {"reduceMax", "lookups, reductions, masks"},
      {"reduceMean", "lookups, reductions, masks"},
      {"lengthMask", "lookups, reductions, masks"},
      {"lstmCell", "recurrent cells"},
      {"frame", "signal framing"},
  };
  const auto found = kFamilies.find(op);
  // An unknown op gets "other"; for example, "conv2d" is not "convolution".
  return found == kFamilies.end() ? "other" : found->second;
}

std::optional<ProductShape> productShapeOf(const format::Graph& graph, const PlanStep& step) {
  // Only ops with product traits have a shape.
  if (!step.op->traits.product) return std::nullopt;
  const auto& values = graph.values;
  // Input 0 holds the rows.
  const Shape& a = values[step.inputs[0]].type.shape;
  const Shape& out = values[step.output].type.shape;
  ProductShape shape;
  shape.rows = values[step.inputs[0]].type.type;
  shape.weights = values[step.inputs[step.op->traits.product->weightsInput]].type.type;
  // n is always the last dimension of the output.
  shape.n = out.back();
  // A packed product multiplies every row at once: rows [2, 10, 64] with k 64 give m 20, and batch
  // stays 1.
  if (step.packed) {
    shape.k = step.packed->k();
    shape.m = elementCount(a) / shape.k;
    shape.packedAs = step.packed->arithmetic();
    return shape;
  }
  // int8 weights multiply rows [..., M, K]; the others may read their rows transposed.
  const bool transposed =
      !step.op->traits.product->scalesInput &&
      ops::intAttribute(graph.nodes[step.node].attributes, "transposeA", 0) != 0;
  // With a of shape [3, 5, 7], m 5 and k 7; read transposed, m 7 and k 5.
  shape.m = a[a.size() - (transposed ? 1 : 2)];
  shape.k = a[a.size() - (transposed ? 2 : 1)];
  const std::int64_t rowsTimesColumns = shape.m * shape.n;
  // Batch is the output elements over m·n: output [3, 5, 8] with m 5 and n 8 gives 3; a zero m or
  // n gives 0 instead of dividing by zero.
  shape.batch = rowsTimesColumns > 0 ? elementCount(out) / rowsTimesColumns : 0;
  return shape;
}

}  // namespace hushscribe::runtime
