#pragma once

#include <cstdint>

namespace hushscribe::audio_io {

// The most frames a sound file of `fileBytes` bytes can truly hold in libsndfile's `format`
// (major type | sample encoding) with `channels` channels. A header may claim any number of
// frames; this is the number its bytes can back, so that nothing sized from a header costs more
// than the file holds. Never negative, never overflows.
std::int64_t mostFramesIn(std::int64_t fileBytes, int format, int channels);

}  // namespace hushscribe::audio_io
