/*
 * Reads and writes the last axis of a logits array of any element type. withScores resolves the
 * type once, and token id i is found at i times that axis's stride from the start of the data.
 * scoresOf copies the scores out as floats, while suppressTokens and suppressRange store minus
 * infinity at ids clamped to the axis.
 */
#include "engines/whisper/logits_filter_scores.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "engines/runtime/element_access.h"

namespace hushscribe::whisper {
namespace {

constexpr float kForbidden = -std::numeric_limits<float>::infinity();

// Calls f(scores, stride, size) with the typed scores of the last axis. The leading dimensions
// of logits are all 1, so element 0 starts that axis.
template <typename F>
void withScores(const runtime::MultiArray& logits, F&& f) {
  const auto& view = logits.view();
  // An array of rank 0 reads as an empty axis, so nothing is read or written.
  const std::int64_t size = view.shape.empty() ? 0 : view.shape.back();
  const std::int64_t stride = view.strides.empty() ? 1 : view.strides.back();
  runtime::dispatchDataType(view.type, [&](auto type) {
    using T = typename decltype(type)::type;
    // The callback is generic, so each caller's loop is compiled once per element type.
    f(reinterpret_cast<T*>(view.data), stride, size);
  });
}

}  // namespace

std::vector<float> scoresOf(const runtime::MultiArray& logits) {
  std::vector<float> scores;
  withScores(logits, [&](const auto* data, std::int64_t stride, std::int64_t size) {
    scores.resize(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
      scores[static_cast<std::size_t>(i)] =
          static_cast<float>(runtime::loadElement(data + i * stride));
    }
  });
  return scores;
}

void suppressTokens(const runtime::MultiArray& logits, std::span<const TokenId> tokens) {
  withScores(logits, [&](auto* scores, std::int64_t stride, std::int64_t size) {
    for (const TokenId id : tokens) {
      // Negative ids and ids at or past the axis size are skipped rather than treated as errors.
      if (id >= 0 && id < size) runtime::storeElement(scores + id * stride, kForbidden);
    }
  });
}

void suppressRange(const runtime::MultiArray& logits, TokenId begin, TokenId end) {
  withScores(logits, [&](auto* scores, std::int64_t stride, std::int64_t size) {
    // The range is clamped to 0 ..< size, so callers may pass the largest TokenId as an open end.
    // An empty or inverted range writes nothing.
    const std::int64_t last = std::min<std::int64_t>(end, size);
    for (std::int64_t id = std::max<TokenId>(begin, 0); id < last; ++id) {
      runtime::storeElement(scores + id * stride, kForbidden);
    }
  });
}

}  // namespace hushscribe::whisper
