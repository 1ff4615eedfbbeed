#pragma once

#include <QMap>

#include "app/settings/preference_store.h"

namespace hushscribe::testing {

// A preference store that keeps its values in memory, with the value types of the real one.
class MemoryPreferenceStore final : public PreferenceStore {
 public:
  QVariant value(const QString& key) const override { return values.value(key); }
  void setValue(const QString& key, const QVariant& value) override { values[key] = value; }

  QMap<QString, QVariant> values;
};

}  // namespace hushscribe::testing
