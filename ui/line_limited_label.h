#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace hushscribe {

// A wrapping label that shows at most a given number of lines and cuts the rest with an
// ellipsis; its accessible name and tooltip carry the whole text.
class LineLimitedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit LineLimitedLabel(int maxLines, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  // The lines as drawn at the current width.
  QStringList visibleLines() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int maxLines_;
  QString text_;
};

}  // namespace hushscribe
