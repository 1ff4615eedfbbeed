#pragma once

#include <functional>
#include <memory>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/key_event.h"
#include "hotkeys/key_event_sources.h"

namespace hushscribe {

// Records a new hotkey combination: the next key pressed in this application's windows, with the
// modifiers held at that moment, becomes the binding; Escape cancels. Main thread only.
class HotkeyRecorderController {
 public:
  using CaptureHandler = std::function<void(const HotkeyBinding&)>;

  // `sources` must outlive the controller. `isRecordingChanged` is called after every assignment
  // of isRecording, even of an equal value.
  explicit HotkeyRecorderController(KeyEventSources& sources,
                                    std::function<void()> isRecordingChanged = {});
  HotkeyRecorderController(const HotkeyRecorderController&) = delete;
  HotkeyRecorderController& operator=(const HotkeyRecorderController&) = delete;

  // Brings the application to the front and waits for the combination; `onCapture` receives it.
  // When no local monitor can be installed, recording goes on until stopRecording.
  void startRecording(CaptureHandler onCapture);
  // Ends recording without a capture.
  void stopRecording();

  bool isRecording() const { return isRecording_; }

 private:
  // Returns whether the event is swallowed.
  bool handleKeyDown(const KeyEvent& event);
  void setRecording(bool recording);

  KeyEventSources& sources_;
  std::function<void()> isRecordingChanged_;
  bool isRecording_ = false;
  CaptureHandler onCapture_;
  // Last, so that it goes first: its filter uses everything above.
  std::unique_ptr<KeyEventSource> localMonitor_;
};

}  // namespace hushscribe
