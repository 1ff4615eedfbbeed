#pragma once

#include <QObject>

namespace hushscribe {

// What the settings window shows of the updater and may ask of it. Main thread only; each
// published field signals every assignment.
class UpdaterControls : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Whether a check may be started now.
  virtual bool canCheckForUpdates() const = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
  // A check the user asked for: its outcome is always reported.
  virtual void checkForUpdates() = 0;

 signals:
  void canCheckForUpdatesChanged();
  void automaticallyChecksForUpdatesChanged();
};

}  // namespace hushscribe
