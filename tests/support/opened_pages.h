#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace hushscribe::testing {

// Stands in for the browser: records the https pages the program opens while it exists. A target
// that uses it lists this header among its sources so that its meta-object is generated.
class OpenedPages : public QObject {
  Q_OBJECT

 public:
  OpenedPages() { QDesktopServices::setUrlHandler("https", this, "open"); }
  ~OpenedPages() override { QDesktopServices::unsetUrlHandler("https"); }
  QList<QUrl> pages;

 public slots:
  void open(const QUrl& url) { pages.append(url); }
};

}  // namespace hushscribe::testing
