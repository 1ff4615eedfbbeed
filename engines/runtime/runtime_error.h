#pragma once

#include <stdexcept>
#include <string>

namespace hushscribe::runtime {

// Every failure of the model runtime. The description names the model or array concerned and
// the problem, so a caller can show what() unchanged.
class RuntimeError : public std::runtime_error {
 public:
  enum class Kind {
    invalidArgument,   // an array or option the caller built is unusable
    modelLoadFailed,   // the model folder is missing, incomplete or damaged
    predictionFailed,  // inputs or output backings do not fit the model
  };

  RuntimeError(Kind kind, const std::string& description)
      : std::runtime_error(description), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace hushscribe::runtime
