#pragma once

#include <QMenu>
#include <QObject>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>

#include "ui/app_status.h"

namespace hushscribe {

// The system symbol that stands for a status in the menu bar.
QString menuBarSymbol(AppStatus::Case status);

// The tray item titled "Hushscribe" (a StatusNotifierItem where the desktop hosts them), whose
// icon shows the dictation status. A left click asks for the drop-down window; the context menu
// reaches the settings and quits, for trays that offer only menus. A drawn icon is redrawn in the
// new text colour when the desktop's palette changes, so it stays readable in light and dark.
class MenuBarItem : public QObject {
  Q_OBJECT

 public:
  explicit MenuBarItem(QObject* parent = nullptr);

  void showStatus(AppStatus::Case status);
  const QString& symbol() const { return symbol_; }
  QIcon icon() const { return trayIcon_.icon(); }
  // Says in the tooltip why the model cannot be used; an empty description restores the title.
  void showModelPreparationError(const QString& modelName, const QString& description);

  // Where the tray drew the icon; empty when the tray does not say.
  QRect iconGeometry() const { return trayIcon_.geometry(); }
  void showMessage(const QString& title, const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void dropDownRequested();
  void settingsRequested();
  void quitRequested();
  void messageClicked();

 private:
  QSystemTrayIcon trayIcon_;
  QMenu contextMenu_;
  QString symbol_;
};

}  // namespace hushscribe
