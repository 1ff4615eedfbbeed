/*
 * Records a combination through a local monitor that exists only while recording. startRecording
 * ends any earlier session before installing the filter, and the first key-down ends the session,
 * whether it is captured or cancelled.
 */
#include "hotkeys/hotkey_recorder_controller.h"

#include <utility>

namespace hushscribe {
namespace {

constexpr std::uint16_t kEscapeKeyCode = 53;

}  // namespace

HotkeyRecorderController::HotkeyRecorderController(KeyEventSources& sources,
                                                   std::function<void()> isRecordingChanged)
    : sources_(sources), isRecordingChanged_(std::move(isRecordingChanged)) {}

void HotkeyRecorderController::startRecording(CaptureHandler onCapture) {
  // Ends any earlier session first, so isRecordingChanged fires with false before it fires with
  // true below.
  stopRecording();
  setRecording(true);
  onCapture_ = std::move(onCapture);
  sources_.activateApplication();
  // Every key-down in this application's windows is swallowed while recording; other event types
  // pass through.
  localMonitor_ = sources_.addLocalMonitor([this](const KeyEvent& event) {
    return event.type == KeyEventType::keyDown && handleKeyDown(event);
  });
}

void HotkeyRecorderController::stopRecording() {
  // Called from the local monitor's own filter after a capture: sources allow that.
  localMonitor_.reset();
  onCapture_ = nullptr;
  setRecording(false);
}

bool HotkeyRecorderController::handleKeyDown(const KeyEvent& event) {
  if (event.keyCode != kEscapeKeyCode) {
    // Only the masked modifier bits are kept, so Caps Lock never becomes part of the binding.
    const std::uint64_t flags = event.modifierFlags & hotkeyModifierMask;
    const HotkeyBinding binding{HotkeyBinding::Kind::keyCombo, event.keyCode, flags,
                                HotkeyBinding::makeDisplayLabel(event.keyCode, flags)};
    // A copy: stopping the recording from inside the callback drops the stored one.
    const auto onCapture = onCapture_;
    if (onCapture) onCapture(binding);
  }
  stopRecording();
  return true;
}

void HotkeyRecorderController::setRecording(bool recording) {
  isRecording_ = recording;
  if (isRecordingChanged_) isRecordingChanged_();
}

}  // namespace hushscribe
