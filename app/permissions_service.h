#pragma once

#include <functional>

namespace hushscribe {

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// The two permissions dictation needs: the microphone, and accessibility trust to find and type
// into other applications' text fields.
class PermissionsService {
 public:
  virtual ~PermissionsService() = default;

  // Asks for audio-capture access; the answer may arrive on any thread, exactly once.
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;
  virtual MicrophoneAuthorization microphoneAuthorization() = 0;
  // With prompt set, an untrusted process asks the system to let the user grant trust.
  virtual bool isAccessibilityTrusted(bool prompt) = 0;
};

}  // namespace hushscribe
