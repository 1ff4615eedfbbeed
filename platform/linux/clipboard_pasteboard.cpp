#include "platform/linux/clipboard_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace hushscribe {

void ClipboardPasteboard::clearContents() { QGuiApplication::clipboard()->clear(); }

void ClipboardPasteboard::setString(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace hushscribe
