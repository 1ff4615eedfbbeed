#pragma once

#include <string>

namespace hushscribe {

// Starting the application when the user logs in.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  virtual bool isEnabled() = 0;
  // Why the application cannot be registered as it runs now (for the settings window to say);
  // empty when it can.
  virtual std::string unavailableReason() const { return {}; }
  // Registers (true) or unregisters (false) the application; throws when the system refuses.
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace hushscribe
