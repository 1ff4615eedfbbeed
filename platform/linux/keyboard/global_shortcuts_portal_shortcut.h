#pragma once

#include <QDBusArgument>
#include <QString>
#include <QVariantMap>

namespace hushscribe {

// One shortcut as the portal's BindShortcuts takes it and its answers list it: the shortcut's id
// and properties ("description", "preferred_trigger", "trigger_description" …), (sa{sv}) on the
// bus.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// Makes shortcuts and lists of them known to Qt D-Bus; before either first crosses the bus.
void registerPortalShortcutType();

}  // namespace hushscribe

Q_DECLARE_METATYPE(hushscribe::PortalShortcut)
