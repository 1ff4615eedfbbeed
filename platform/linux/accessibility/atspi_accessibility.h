#pragma once

#include <memory>

#include "insertion/ax_element.h"

namespace hushscribe {

class AtspiFocusTracker;

// The accessibility interface over AT-SPI. Connects to the accessibility bus when created and
// starts following focus changes there; create it on the thread that runs the Qt event loop.
// Without an accessibility bus every element answers nothing.
class AtspiAccessibility final : public AccessibilityInterface {
 public:
  AtspiAccessibility();
  ~AtspiAccessibility() override;

  std::shared_ptr<AXElement> systemWideElement() override;

 private:
  std::shared_ptr<AtspiFocusTracker> focus_;
};

}  // namespace hushscribe
