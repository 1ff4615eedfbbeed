#include "platform/linux/clipboard_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <algorithm>

#include "engines/common/logging.h"
#include "platform/linux/x11_clipboard_owner.h"

namespace hushscribe {
namespace {

// Types that describe the clipboard rather than hold data, named as the X server's atoms.
const QStringList kMetaTypes = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"};
// Qt's own forms of data the owner offers in a standard type as well (a picture decoded from its
// PNG, for one): offered back, they would add types the owner never had.
const QString kQtInternalTypePrefix = "application/x-qt-";
// Qt names a plain text "text/plain" whatever the X type it came in; applications ask for these.
const std::vector<std::string> kPlainTextTypes = {"text/plain", "UTF8_STRING",
                                                  "text/plain;charset=utf-8"};

bool holdsData(const QString& type) {
  return !kMetaTypes.contains(type) && !type.startsWith(kQtInternalTypePrefix);
}

// Every type of every item, and a plain text under each name applications ask for it by.
X11ClipboardOwner::Contents x11Contents(const std::vector<Pasteboard::Item>& items) {
  X11ClipboardOwner::Contents contents;
  for (const auto& item : items) contents.insert(contents.end(), item.begin(), item.end());
  const auto offers = [&](const std::string& type) {
    return std::any_of(contents.begin(), contents.end(),
                       [&](const auto& entry) { return entry.first == type; });
  };
  const auto text = std::find_if(contents.begin(), contents.end(),
                                 [](const auto& entry) { return entry.first == "text/plain"; });
  if (text == contents.end()) return contents;
  const std::string bytes = text->second;
  for (const std::string& type : kPlainTextTypes) {
    if (!offers(type)) contents.emplace_back(type, bytes);
  }
  return contents;
}

}  // namespace

ClipboardPasteboard::ClipboardPasteboard(std::size_t snapshotLimitBytes)
    : owner_(QGuiApplication::platformName() == "xcb" ? X11ClipboardOwner::connect() : nullptr),
      snapshotLimitBytes_(snapshotLimitBytes) {}

ClipboardPasteboard::~ClipboardPasteboard() = default;

void ClipboardPasteboard::clearContents() {
  if (owner_) {
    owner_->release();
  } else {
    QGuiApplication::clipboard()->clear();
  }
}

void ClipboardPasteboard::setString(const std::string& text) {
  if (owner_) {
    owner_->offer(x11Contents({{{"text/plain", text}}}));
  } else {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  }
}

// Qt offers the clipboard's contents as one item. For another owner's contents it asks the owner
// for each type and waits for the answer, reading the X connection itself meanwhile (large data
// comes in pieces, ICCCM's INCR, which Qt puts together). A type is kept whole or not at all.
std::vector<Pasteboard::Item> ClipboardPasteboard::items() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data) return {};
  Item item;
  std::size_t kept = 0;
  for (const QString& format : data->formats()) {
    if (!holdsData(format)) continue;
    const QByteArray bytes = data->data(format);
    const auto size = std::size_t(bytes.size());
    if (size > snapshotLimitBytes_ - kept) {
      logging::logger("Insertion")
          ->warn(
              "The clipboard's {} ({} bytes) is too large to keep; it is not put back after "
              "the paste",
              format.toStdString(), size);
      continue;
    }
    kept += size;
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
  if (owner_) {
    owner_->offer(x11Contents(items));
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
