#include "platform/linux/clipboard_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>

namespace hushscribe {
namespace {

// Types that describe the clipboard rather than hold data, named as the X server's atoms.
const QStringList kMetaTypes = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"};
// Qt's own forms of data the owner offers in a standard type as well (a picture decoded from its
// PNG, for one): offered back, they would add types the owner never had.
const QString kQtInternalTypePrefix = "application/x-qt-";

bool holdsData(const QString& type) {
  return !kMetaTypes.contains(type) && !type.startsWith(kQtInternalTypePrefix);
}

}  // namespace

void ClipboardPasteboard::clearContents() { QGuiApplication::clipboard()->clear(); }

void ClipboardPasteboard::setString(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

// Qt offers the clipboard's contents as one item. For another owner's contents it asks the owner
// for each type and waits for the answer, reading the X connection itself meanwhile.
std::vector<Pasteboard::Item> ClipboardPasteboard::items() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return {};
  Item item;
  for (const QString& format : data->formats()) {
    if (!holdsData(format)) continue;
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
