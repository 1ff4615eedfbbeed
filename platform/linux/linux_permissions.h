#pragma once

#include "app/permissions_service.h"

namespace hushscribe {

// Plain Linux has no permission prompts for these two, so each is read from what actually works:
// the microphone is authorised when the sound server answers and has a usable default input (found
// without recording from it), and accessibility is trusted when the accessibility bus is reachable
// and enabled. Prompting asks the bus to enable itself.
class LinuxPermissions final : public PermissionsService {
 public:
  void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
  MicrophoneAuthorization microphoneAuthorization() override;
  bool isAccessibilityTrusted(bool prompt) override;
};

}  // namespace hushscribe
