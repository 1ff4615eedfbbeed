#include <QApplication>

#include "app/hushscribe_app.h"
#include "app/linux_app_parts.h"
#include "app/settings/qsettings_preference_store.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  hushscribe::HushscribeApp app(hushscribe::makeLinuxAppParts(),
                                std::make_unique<hushscribe::QSettingsPreferenceStore>());
  return app.run();
}
