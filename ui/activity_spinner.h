#pragma once

#include <QTimer>
#include <QWidget>

namespace hushscribe {

// A small indeterminate progress spinner: an arc that turns while the spinner is shown. Its timer
// runs only while it is visible, so a hidden spinner costs nothing.
class ActivitySpinner : public QWidget {
  Q_OBJECT

 public:
  explicit ActivitySpinner(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  bool isSpinning() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace hushscribe
