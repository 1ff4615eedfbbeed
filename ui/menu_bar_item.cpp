/*
 * Keeps a tray icon in step with the dictation status. showStatus maps the status to a symbol
 * name, keeps that name and sets the drawn icon. An application-wide event filter redraws the icon
 * from the kept name when the palette changes. Clicks and menu choices are passed on as signals.
 */
#include "ui/menu_bar_item.h"

#include <QCoreApplication>
#include <QEvent>

#include "ui/system_symbols.h"

namespace hushscribe {
namespace {

constexpr const char* kTitle = "Hushscribe";

}  // namespace

QString menuBarSymbol(AppStatus::Case status) {
  switch (status) {
    case AppStatus::Case::idle:
      return "mic";
    case AppStatus::Case::recording:
      return "waveform.circle.fill";
    case AppStatus::Case::working:
      return "hourglass";
    case AppStatus::Case::error:
      return "exclamationmark.triangle";
  }
  // Reached only for a value outside the enum.
  return "mic";
}

MenuBarItem::MenuBarItem(QObject* parent) : QObject(parent) {
  trayIcon_.setToolTip(kTitle);
  contextMenu_.addAction("Settings…", this, &MenuBarItem::settingsRequested);
  contextMenu_.addAction("Quit Hushscribe", this, &MenuBarItem::quitRequested);
  trayIcon_.setContextMenu(&contextMenu_);
  connect(&trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain left click asks for the drop-down; double clicks, middle clicks and
            // context requests are ignored here.
            if (reason == QSystemTrayIcon::Trigger) emit dropDownRequested();
          });
  connect(&trayIcon_, &QSystemTrayIcon::messageClicked, this, &MenuBarItem::messageClicked);
  showStatus(AppStatus::Case::idle);
  trayIcon_.show();
  // The tray copies the icon's pixels when it is set, so a new palette needs the icon set anew.
  QCoreApplication::instance()->installEventFilter(this);
}

bool MenuBarItem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() &&
      event->type() == QEvent::ApplicationPaletteChange) {
    trayIcon_.setIcon(systemSymbolIcon(symbol_));
  }
  // The event is passed on, not consumed.
  return QObject::eventFilter(watched, event);
}

void MenuBarItem::showStatus(AppStatus::Case status) {
  symbol_ = menuBarSymbol(status);
  trayIcon_.setIcon(systemSymbolIcon(symbol_));
}

void MenuBarItem::showModelPreparationError(const QString& modelName, const QString& description) {
  trayIcon_.setToolTip(
      description.isEmpty()
          ? QString(kTitle)
          : QString("%1 — %2 could not be prepared: %3").arg(kTitle, modelName, description));
}

void MenuBarItem::showMessage(const QString& title, const QString& text) {
  trayIcon_.showMessage(title, text, trayIcon_.icon());
}

}  // namespace hushscribe
