/*
 * Writes and reads a PortalShortcut as the D-Bus structure (sa{sv}), id first and properties
 * second in both directions, and registers the type and its list with Qt D-Bus.
 */
#include "platform/linux/keyboard/global_shortcuts_portal_shortcut.h"

#include <QDBusMetaType>
#include <QList>

namespace hushscribe {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

void registerPortalShortcutType() {
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
}

}  // namespace hushscribe
