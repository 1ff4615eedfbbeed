#pragma once

#include <QTemporaryDir>
#include <memory>

#include "tests/support/private_session_bus.h"
#include "tests/support/scoped_environment.h"

namespace hushscribe::testing {

// An accessibility bus of the test's own, switched on as on a desktop with assistive technologies
// turned on, and exported as AT_SPI_BUS_ADDRESS while it lives: the test process and the windows
// it starts meet there and nowhere else. A shared one would not do: its launcher gives up when
// another test takes the launcher's name on the shared session bus, and a second launcher in the
// same runtime folder removes the first one's socket when it ends. Create it before the process
// first connects to an accessibility bus: libatspi keeps its first connection for good.
class PrivateAccessibilityBus {
 public:
  PrivateAccessibilityBus();
  ~PrivateAccessibilityBus();
  PrivateAccessibilityBus(const PrivateAccessibilityBus&) = delete;
  PrivateAccessibilityBus& operator=(const PrivateAccessibilityBus&) = delete;

  bool isRunning() const { return running_; }

 private:
  QTemporaryDir runtime_;
  std::unique_ptr<PrivateSessionBus> session_;
  ScopedEnvironment address_;
  bool running_ = false;
};

}  // namespace hushscribe::testing
