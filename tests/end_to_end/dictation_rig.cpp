#include "tests/end_to_end/dictation_rig.h"

#include <QSettings>
#include <QStringList>

#include "app/settings/preference_store.h"
#include "app/settings/preferences.h"
#include "app/updater_service.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_windows.h"

namespace hushscribe::testing {
namespace {

// Loading the full-size models from a cold disk on a loaded machine takes a while.
constexpr int kStartTimeoutMs = 120000;
constexpr int kToolTimeoutMs = 30000;

// The program's own settings file, written before it starts.
class SettingsFileStore : public PreferenceStore {
 public:
  explicit SettingsFileStore(const std::filesystem::path& file)
      : settings_(QString::fromStdString(file.string()), QSettings::IniFormat) {}
  QVariant value(const QString& key) const override { return settings_.value(key); }
  void setValue(const QString& key, const QVariant& value) override {
    settings_.setValue(key, value);
    settings_.sync();
  }

 private:
  QSettings settings_;
};

// Runs a tool to completion while the event loop keeps running; what it says went wrong goes to
// the test's output.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  return waitUntil([&] { return process.state() == QProcess::NotRunning; }, kToolTimeoutMs) &&
         process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

HotkeyBinding dictationHotkey() {
  constexpr std::uint16_t kSpace = 49;
  const std::uint64_t modifiers = modifier::control | modifier::option;
  return {HotkeyBinding::Kind::keyCombo, kSpace, modifiers,
          HotkeyBinding::makeDisplayLabel(kSpace, modifiers)};
}

DictationRig::DictationRig(const std::filesystem::path& modelRepository, DictationSettings settings)
    : settings_(settings) {
  for (const char* folder : {"config", "data", "cache", "runtime"}) {
    std::filesystem::create_directories(home_ / folder);
  }
  std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  writeSettings(modelRepository);
  QObject::connect(&program_, &QProcess::readyReadStandardError,
                   [this] { log_.append(program_.readAllStandardError()); });
}

DictationRig::~DictationRig() {
  releaseHotkey();
  if (program_.state() != QProcess::NotRunning) {
    program_.terminate();
    if (!program_.waitForFinished(10000)) program_.kill();
    program_.waitForFinished(5000);
  }
}

void DictationRig::writeSettings(const std::filesystem::path& modelRepository) {
  // The model is where the program keeps a downloaded one, so it is loaded without a hub.
  const auto models = home_ / "data" / "Tidewell" / "Models" / "parakeet-tdt-0.6b-v3";
  std::filesystem::create_directories(models.parent_path());
  std::filesystem::create_directory_symlink(std::filesystem::absolute(modelRepository), models);

  SettingsFileStore store(home_ / "config" / "Hushscribe" / "Hushscribe.conf");
  Preferences preferences(store);
  preferences.writeModelChoice(settings_.model);
  preferences.writeHotkeyBinding(dictationHotkey());
  preferences.writeTriggerMode(settings_.triggerMode);
  preferences.writeAddTrailingSpace(settings_.addTrailingSpace);
  preferences.writeKeepTemporaryAudio(settings_.keepTemporaryAudio);
  // Neither the model update check nor the release feed is due: nothing goes to the network.
  preferences.writeLastModelUpdateCheckDate(QDateTime::currentDateTimeUtc());
  store.setValue(UpdaterService::kAutomaticChecksKey, false);
}

bool DictationRig::start() {
  return launch() && waitForLog("Prepared in the background: ", 0, kStartTimeoutMs);
}

bool DictationRig::launch() {
  if (!pulse_.isRunning() || !desktop_.isRunning()) return false;
  environment_ = QProcessEnvironment::systemEnvironment();
  const auto path = [&](const char* folder) {
    return QString::fromStdString((home_ / folder).string());
  };
  environment_.insert("QT_QPA_PLATFORM", "xcb");
  environment_.insert("HOME", path(""));
  environment_.insert("XDG_CONFIG_HOME", path("config"));
  environment_.insert("XDG_DATA_HOME", path("data"));
  environment_.insert("XDG_CACHE_HOME", path("cache"));
  environment_.insert("XDG_RUNTIME_DIR", path("runtime"));
  environment_.insert("REGISTRY_URL", QString::fromStdString(settings_.modelHub));
  environment_.insert("HUSHSCRIBE_LOG_TARGET", "stderr");
  environment_.insert("HUSHSCRIBE_LOG_LEVEL", "debug");
  // Its windows on the accessibility bus, as on a desktop with assistive technologies turned on.
  // Qt 6.4 stays off the bus that AT_SPI_BUS_ADDRESS names; through the session bus, it and the
  // program's own accessibility client find that same bus.
  environment_.insert("QT_ACCESSIBILITY", "1");
  environment_.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  environment_.remove("AT_SPI_BUS_ADDRESS");
  environment_.remove("HUSHSCRIBE_PLATFORM");
  program_.setProcessEnvironment(environment_);
  program_.start(HUSHSCRIBE_PROGRAM, {});
  if (!program_.waitForStarted(kToolTimeoutMs)) return false;
  return waitUntil([&] { return !desktop_.watcher.items().isEmpty(); }, kStartTimeoutMs);
}

bool DictationRig::openSettings() {
  QProcess second;
  second.setProcessEnvironment(environment_);
  second.start(HUSHSCRIBE_PROGRAM, {});
  return waitUntil([&] { return second.state() == QProcess::NotRunning; }, kToolTimeoutMs) &&
         second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0 &&
         waitUntil([] { return isWindowShownOnDisplay("Hushscribe Settings"); }, kToolTimeoutMs);
}

bool DictationRig::pressAccessible(const QString& role, const QString& name) {
  return run(HUSHSCRIBE_TEST_PYTHON, {HUSHSCRIBE_PRESS_ACCESSIBLE, "Hushscribe", role, name,
                                      QString::number(kToolTimeoutMs / 1000 - 5)});
}

bool DictationRig::pressHotkey() { return run("xdotool", {"keydown", "ctrl", "alt", "space"}); }

bool DictationRig::releaseHotkey() { return run("xdotool", {"keyup", "space", "alt", "ctrl"}); }

bool DictationRig::play(const std::filesystem::path& sound) {
  return run("paplay", {"--device=speech", QString::fromStdString(sound.string())});
}

bool DictationRig::waitForLog(const QString& message, qsizetype fromLine, int timeoutMs) {
  return waitUntil([&] { return log_.says(message, fromLine) || !isRunning(); }, timeoutMs) &&
         log_.says(message, fromLine);
}

ProgramLog& DictationRig::log() { return log_; }

std::filesystem::path DictationRig::recordingsFolder() const {
  return home_ / "runtime" / "HushscribeRecordings";
}

}  // namespace hushscribe::testing
