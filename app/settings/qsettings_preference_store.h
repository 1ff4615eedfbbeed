#pragma once

#include <QSettings>

#include "app/settings/preference_store.h"

namespace hushscribe {

// The user's settings file of organisation and application "Hushscribe" in the platform's
// native format (on Linux an INI file under $XDG_CONFIG_HOME).
class QSettingsPreferenceStore final : public PreferenceStore {
 public:
  QSettingsPreferenceStore();

  QVariant value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;

 private:
  mutable QSettings settings_;
};

}  // namespace hushscribe
