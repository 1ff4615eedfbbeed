#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/hushscribe_app.h"
#include "app/settings/qsettings_preference_store.h"
#include "engines/common/logging.h"
#include "platform/linux/graphical_application.h"
#include "platform/linux/linux_app_parts.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/termination_signals.h"

namespace {

// A second start shows the running instance's settings window and ends; the exit status says
// whether the running instance answered.
int handOverToRunningInstance() {
  QString failure;
  if (hushscribe::SingleInstance::askRunningInstanceToShowSettings(failure)) {
    hushscribe::logging::logger("App")->info(
        "Hushscribe is already running; asked it to show its settings");
    return EXIT_SUCCESS;
  }
  std::fprintf(stderr, "Hushscribe is already running but did not answer: %s\n",
               qPrintable(failure));
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  const auto application = hushscribe::createGraphicalApplication(argc, argv);
  // Watched from the start: a signal to end that arrives while the program is still setting up is
  // acted on once its event loop runs.
  const hushscribe::TerminationSignals endingSignals;

  // Claimed before anything else starts, so that two starts never both get as far as the tray.
  hushscribe::SingleInstance instance;
  switch (instance.claim()) {
    case hushscribe::SingleInstance::Claim::owned:
      break;
    case hushscribe::SingleInstance::Claim::heldElsewhere:
      return handOverToRunningInstance();
    case hushscribe::SingleInstance::Claim::unavailable:
      hushscribe::logging::logger("App")->warn(
          "The session bus is unavailable; another start of Hushscribe will not be noticed");
      break;
  }

  if (!hushscribe::HushscribeApp::desktopHasTray()) return EXIT_SUCCESS;
  const hushscribe::PlatformChoice platform = hushscribe::platformChoiceFromEnvironment();
  const auto keySources = hushscribe::makeKeyEventSources(platform);
  hushscribe::HushscribeApp app(hushscribe::makeAppParts(platform, keySources),
                                std::make_unique<hushscribe::QSettingsPreferenceStore>(),
                                keySources);
  QObject::connect(&instance, &hushscribe::SingleInstance::settingsRequested, &app,
                   &hushscribe::HushscribeApp::openSettings);
  return app.run();
}
