#pragma once

#include <sys/types.h>

namespace hushscribe {

// One user-interface element of another application, as the accessibility interface exposes it.
class AXElement {
 public:
  virtual ~AXElement() = default;

  // The process that owns the element.
  virtual pid_t pid() const = 0;
};

}  // namespace hushscribe
