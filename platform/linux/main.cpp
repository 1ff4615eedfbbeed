#include <QApplication>

#include "app/hushscribe_app.h"
#include "app/settings/qsettings_preference_store.h"
#include "platform/linux/linux_app_parts.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  hushscribe::HushscribeApp app(
      hushscribe::makeAppParts(hushscribe::platformChoiceFromEnvironment()),
      std::make_unique<hushscribe::QSettingsPreferenceStore>());
  return app.run();
}
