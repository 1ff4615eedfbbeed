#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

namespace hushscribe {

// A caption-sized label with a system symbol on a capsule tinted with the foreground colour. When
// the row is too narrow a long text is cut with an ellipsis; the tooltip keeps the whole text.
class SymbolChip : public QWidget {
  Q_OBJECT

 public:
  explicit SymbolChip(QString symbol, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  const QString& symbol() const { return symbol_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize sizeFor(int textWidth) const;

  QString symbol_;
  QIcon icon_;
  QString text_;
};

}  // namespace hushscribe
