#pragma once

#include <cstdint>
#include <vector>

namespace hushscribe::parakeet {

inline constexpr std::int64_t kWindowSamples = 240000;      // one model window, 15 s at 16 kHz
inline constexpr std::int64_t kEncoderFrameSamples = 1280;  // 8 feature hops of 160 samples

// The sample sizes of the chunked road, all whole encoder frames.
struct ChunkSizes {
  std::int64_t chunk;    // new samples per chunk
  std::int64_t overlap;  // shared with the next chunk
  std::int64_t stride;   // from one chunk start to the next

  static ChunkSizes derive(std::int64_t melContextSamples, double overlapSeconds);
};

// One chunk of a recording: [start, validEnd) plus the mel context in front of it.
struct ChunkSpan {
  int index;
  std::int64_t start;
  std::int64_t end;        // start + chunk; may lie past the recording
  std::int64_t validEnd;   // min(end, total)
  std::int64_t readStart;  // start, less the mel context for every chunk but the first
  bool isLast;

  std::int64_t contextSamples() const { return start - readStart; }
};

// Every chunk of a recording of totalSamples, in order.
std::vector<ChunkSpan> chunkSpans(std::int64_t totalSamples, std::int64_t melContextSamples,
                                  double overlapSeconds);

}  // namespace hushscribe::parakeet
