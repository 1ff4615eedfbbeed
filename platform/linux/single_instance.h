#pragma once

#include <QObject>
#include <QString>

namespace hushscribe {

// Keeps Hushscribe to one instance per desktop session, so that there is one tray item and one
// hotkey monitor. The first start owns the name "org.hushscribe.Hushscribe" on the session bus and
// answers ShowSettings there; a later start finds the name taken and asks the owner to show its
// settings window instead of starting again.
class SingleInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.hushscribe.Hushscribe")

 public:
  enum class Claim {
    owned,          // this process is the instance
    heldElsewhere,  // a running instance owns the name
    unavailable,    // the session bus cannot keep us to one instance (none, or it refused)
  };

  // Publishes this object and takes the name. The bus grants a name to one connection only, so of
  // two simultaneous starts exactly one owns it.
  Claim claim();

  // Asks the instance that owns the name to show its settings window; false, with the bus's
  // reason in `failure`, when it does not answer.
  static bool askRunningInstanceToShowSettings(QString& failure);

 public slots:
  // Called over the bus by a later start.
  void ShowSettings();

 signals:
  void settingsRequested();
};

}  // namespace hushscribe
