#include "platform/linux/clipboard_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace hushscribe {

void ClipboardPasteboard::clearContents() { QGuiApplication::clipboard()->clear(); }

void ClipboardPasteboard::setString(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

// Qt offers the clipboard's contents as one item.
std::vector<Pasteboard::Item> ClipboardPasteboard::items() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return {};
  Item item;
  for (const QString& format : data->formats()) {
    const QByteArray bytes = data->data(format);
    item.emplace_back(format.toStdString(), bytes.toStdString());
  }
  if (item.empty()) return {};
  return {std::move(item)};
}

void ClipboardPasteboard::writeItems(const std::vector<Item>& items) {
  if (items.empty()) {
    clearContents();
    return;
  }
  auto data = std::make_unique<QMimeData>();
  for (const auto& item : items) {
    for (const auto& [type, bytes] : item) {
      data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    }
  }
  QGuiApplication::clipboard()->setMimeData(data.release());
}

}  // namespace hushscribe
