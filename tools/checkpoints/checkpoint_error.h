#pragma once

#include <stdexcept>
#include <string>

namespace hushscribe::checkpoints {

// A checkpoint file that cannot be read as what it claims to be. The text names the file and,
// where it applies, the member or tensor at fault.
class CheckpointError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace hushscribe::checkpoints
