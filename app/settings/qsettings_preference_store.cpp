#include "app/settings/qsettings_preference_store.h"

namespace hushscribe {

QSettingsPreferenceStore::QSettingsPreferenceStore()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, "Hushscribe", "Hushscribe") {}

QVariant QSettingsPreferenceStore::value(const QString& key) const { return settings_.value(key); }

void QSettingsPreferenceStore::setValue(const QString& key, const QVariant& value) {
  settings_.setValue(key, value);
  // Every change is written at once, so a crash or a kill never loses a setting.
  settings_.sync();
}

}  // namespace hushscribe
