#pragma once

namespace hushscribe::parakeet {

// One token the decoder emitted, as the chunk merge, the result builder and the decoder's
// hypothesis all keep it.
struct EmittedToken {
  int id = 0;
  int frame = 0;  // global encoder frame (80 ms each)
  float confidence = 0;
  int duration = 0;  // frames

  bool operator==(const EmittedToken&) const = default;
};

}  // namespace hushscribe::parakeet
