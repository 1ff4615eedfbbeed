/*
 * Turns clip timestamps given in seconds into sample ranges to transcribe.
 */
#include "engines/whisper/seek_clips.h"

#include <cmath>

#include "engines/whisper/audio_processor.h"

namespace hushscribe::whisper {

std::vector<std::pair<int, int>> seekClipRanges(int sampleCount,
                                                std::span<const float> clipTimestamps) {
  std::vector<int> points;
  for (float seconds : clipTimestamps) {
    // Each timestamp is rounded to the nearest sample index.
    points.push_back(static_cast<int>(std::lround(double{seconds} * kSampleRate)));
  }
  if (points.empty()) points.push_back(0);
  // Examples: no timestamps give one range from 0 to sampleCount; a single timestamp gives a range
  // from it to the end.
  if (points.size() % 2 == 1) points.push_back(sampleCount);
  std::vector<std::pair<int, int>> clips;
  for (std::size_t i = 0; i < points.size(); i += 2) clips.emplace_back(points[i], points[i + 1]);
  return clips;
}

}  // namespace hushscribe::whisper
