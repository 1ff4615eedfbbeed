/*
 * Derives chunk, overlap and stride sizes in whole 1280-sample encoder frames, then walks a
 * recording by stride to list each chunk's span and the context read in front of it.
 */
#include "engines/parakeet/chunk_layout.h"

#include <algorithm>

namespace hushscribe::parakeet {
namespace {

constexpr std::int64_t kFeatureHop = 160;

std::int64_t wholeFrames(std::int64_t samples) {
  return samples / kEncoderFrameSamples * kEncoderFrameSamples;
}

}  // namespace

ChunkSizes ChunkSizes::derive(std::int64_t melContextSamples, double overlapSeconds) {
  // Example with melContextSamples 16000 and overlap 2 s: 240000 − 16000 − 160 = 223840, rounded
  // down to 174 frames = 222720; overlap is min(111360, 32000) = 32000; stride is 190720.
  const auto chunk =
      wholeFrames(std::max(kEncoderFrameSamples, kWindowSamples - melContextSamples - kFeatureHop));
  const auto chunkFrames = chunk / kEncoderFrameSamples;
  const auto overlap =
      wholeFrames(std::min(chunkFrames * 640, static_cast<std::int64_t>(overlapSeconds * 16000)));
  const auto stride = wholeFrames(std::max(kEncoderFrameSamples, chunk - overlap));
  return {chunk, overlap, stride};
}

std::vector<ChunkSpan> chunkSpans(std::int64_t totalSamples, std::int64_t melContextSamples,
                                  double overlapSeconds) {
  const auto sizes = ChunkSizes::derive(melContextSamples, overlapSeconds);
  std::vector<ChunkSpan> spans;
  for (std::int64_t start = 0;; start += sizes.stride) {
    const auto end = start + sizes.chunk;
    const auto validEnd = std::min(end, totalSamples);
    // A chunk starting at or past the end is dropped, so a recording of 0 samples yields no
    // chunks.
    if (start >= validEnd) break;
    const int index = static_cast<int>(spans.size());
    const auto readStart = index > 0 ? start - melContextSamples : start;
    spans.push_back({index, start, end, validEnd, readStart, end >= totalSamples});
    if (end >= totalSamples) break;
  }
  return spans;
}

}  // namespace hushscribe::parakeet
