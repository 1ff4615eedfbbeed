#pragma once

#include <QProcess>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>

#include "hotkeys/hotkey_binding.h"
#include "hotkeys/trigger_mode.h"
#include "tests/end_to_end/program_log.h"
#include "tests/support/fake_desktop_services.h"
#include "tests/support/private_pulse_server.h"
#include "tests/support/temporary_folder.h"
#include "transcription/model_choice.h"

namespace hushscribe::testing {

// The hotkey the rig holds. Fn, the default, cannot be pressed through XTest.
HotkeyBinding dictationHotkey();

// What the program is set to before it starts.
struct DictationSettings {
  ModelChoice model = ModelChoice::parakeet;
  // Where the program downloads what is not in its cache; by default a closed loopback port.
  std::string modelHub = "http://127.0.0.1:9";
  TriggerMode triggerMode = TriggerMode::holdToTalk;
  bool addTrailingSpace = true;
  bool keepTemporaryAudio = false;
};

// The hushscribe program on the desktop that scripts/test starts (X server, window manager,
// session bus), with a tray, a sound server whose microphone hears what the rig plays, and the
// Parakeet models of `modelRepository` in its model cache (other models come from the hub of the
// settings). The accessibility bus is the
// process's own (PrivateAccessibilityBus), made before the rig; the program's windows are on it.
// Runs the event loop while it waits, so the caller's windows and clipboard keep answering.
class DictationRig {
 public:
  DictationRig(const std::filesystem::path& modelRepository, DictationSettings settings);
  ~DictationRig();
  DictationRig(const DictationRig&) = delete;
  DictationRig& operator=(const DictationRig&) = delete;

  // Starts the program and waits until its tray item is there and its model is prepared.
  bool start();
  // Starts the program and waits only for its tray item: the model may still be on its way.
  bool launch();
  // Shows the program's settings window, as a second start of the program does.
  bool openSettings();
  // Presses the control of the program's windows that has `role` (an accessibility role name
  // such as "radio button") and `name`, as a user of assistive technology would.
  bool pressAccessible(const QString& role, const QString& name);

  bool pressHotkey();
  bool releaseHotkey();
  // Plays a sound file into the microphone and returns once it has been played.
  bool play(const std::filesystem::path& sound);
  // Waits until the program has logged `message` from line `fromLine` on.
  bool waitForLog(const QString& message, qsizetype fromLine, int timeoutMs);

  ProgramLog& log();
  // Where the program keeps its recordings while it transcribes them.
  std::filesystem::path recordingsFolder() const;
  qint64 pid() const { return program_.processId(); }
  bool isRunning() const { return program_.state() == QProcess::Running; }

 private:
  void writeSettings(const std::filesystem::path& modelRepository);

  DictationSettings settings_;
  TemporaryFolder home_;
  PrivatePulseServer pulse_{PrivatePulseServer::Input::speechSink};
  FakeDesktopServices desktop_;
  QProcessEnvironment environment_;
  QProcess program_;
  ProgramLog log_;
};

}  // namespace hushscribe::testing
