#pragma once

namespace hushscribe {

// Starting the application when the user logs in.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  virtual bool isEnabled() = 0;
  // Registers (true) or unregisters (false) the application; throws when the system refuses.
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace hushscribe
