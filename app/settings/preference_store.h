#pragma once

#include <QString>
#include <QVariant>

namespace hushscribe {

// The per-user key-value store that keeps settings across restarts. Values are strings,
// booleans, byte data or dates.
class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  // An invalid variant when the key is absent.
  virtual QVariant value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
};

}  // namespace hushscribe
