#pragma once

#include <span>
#include <utility>
#include <vector>

namespace hushscribe::whisper {

// The sample ranges [start, end) to transcribe: clip timestamps (seconds) taken in pairs, the
// last range running to the end of the samples when their number is odd; the whole sample array
// without timestamps. Ends are not checked against the sample count or their starts.
std::vector<std::pair<int, int>> seekClipRanges(int sampleCount,
                                                std::span<const float> clipTimestamps);

}  // namespace hushscribe::whisper
