#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "tests/support/wait_until.h"
#include "ui/drop_down_window.h"
#include "ui/settings_window.h"

namespace hushscribe {
namespace {

TEST(DropDownPosition, OpensTowardsTheMiddleOfTheScreenAndStaysOnIt) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize size(310, 400);
  struct Case {
    QRect anchor;
    QPoint expected;
  };
  const Case cases[] = {
      // Top panel: below the icon, centred on it.
      {QRect(1000, 0, 24, 24), QPoint(1011 - 155, 24)},
      // Bottom panel: above the icon.
      {QRect(1000, 1056, 24, 24), QPoint(1011 - 155, 1056 - 400)},
      // Near the right and left edges: kept on the screen.
      {QRect(1890, 0, 24, 24), QPoint(1920 - 310, 24)},
      {QRect(2, 1056, 24, 24), QPoint(0, 656)},
      // A cursor point in the middle of the screen's lower half.
      {QRect(960, 700, 1, 1), QPoint(805, 300)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dropDownPosition(c.anchor, size, screen), c.expected)
        << c.anchor.x() << "," << c.anchor.y();
  }
  // A screen with an offset (second monitor) and a drop-down taller than the space left.
  EXPECT_EQ(dropDownPosition(QRect(2000, 10, 24, 24), QSize(310, 900), QRect(1920, 0, 1280, 800)),
            QPoint(1920, 0));
}

// A view factory that counts the views it builds.
WindowContentFactory countingViews(int& built, int height) {
  return [&built, height] {
    ++built;
    auto* view = new QWidget;
    view->setMinimumHeight(height);
    return view;
  };
}

TEST(DropDownWindow, IsAFramelessPopupWhoseViewLivesWhileItIsOpen) {
  int built = 0;
  DropDownWindow window(countingViews(built, 100));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.windowType(), Qt::Popup);
  EXPECT_EQ(window.content(), nullptr);

  window.showAt(QRect(600, 0, 24, 24));
  ASSERT_NE(window.content(), nullptr);
  EXPECT_EQ(window.content()->width(), 310);
  EXPECT_EQ(window.width(), 310);
  EXPECT_EQ(window.y(), 24);
  QPointer<QWidget> firstView = window.content();

  window.hide();
  QTest::qWait(10);  // deferred deletion
  EXPECT_TRUE(firstView.isNull());

  window.showAt(QRect());  // no tray geometry: opens at the cursor
  EXPECT_EQ(built, 2);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window.pos(),
            dropDownPosition(QRect(QCursor::pos(), QSize(1, 1)), window.size(), available));
  window.hide();
}

TEST(DropDownWindow, FollowsTheHeightOfItsViewWhileOpenAndStaysAtTheIcon) {
  QPointer<QWidget> extraRow;
  DropDownWindow window([&extraRow] {
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    auto* firstRow = new QWidget;
    firstRow->setFixedHeight(100);
    column->addWidget(firstRow);
    extraRow = new QWidget;
    extraRow->setFixedHeight(80);
    extraRow->hide();
    column->addWidget(extraRow);
    return view;
  });
  // A bottom panel: the window opens above the icon.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect icon(available.center().x(), available.bottom() - 23, 24, 24);
  window.showAt(icon);
  const int shortHeight = window.height();
  EXPECT_EQ(window.geometry().bottom() + 1, icon.top());

  extraRow->show();
  const int tallHeight = shortHeight + 80 + window.content()->layout()->spacing();
  EXPECT_TRUE(testing::waitUntil([&] { return window.height() == tallHeight; })) << window.height();
  EXPECT_EQ(window.geometry().bottom() + 1, icon.top());

  extraRow->hide();
  EXPECT_TRUE(testing::waitUntil([&] { return window.height() == shortHeight; }))
      << window.height();
  EXPECT_EQ(window.geometry().bottom() + 1, icon.top());
  window.hide();
}

TEST(SettingsWindow, ShowsItsViewAtFixedWidthWithMarginsCentredOnTheScreen) {
  int built = 0;
  SettingsWindow window(countingViews(built, 300));
  window.present();
  ASSERT_NE(window.content(), nullptr);
  EXPECT_EQ(window.content()->geometry(), QRect(20, 20, 420, window.content()->height()));
  EXPECT_EQ(window.width(), 460);
  EXPECT_EQ(window.height(), window.content()->height() + 40);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(window.geometry().center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(window.geometry().center().y() - available.center().y()), 1);

  window.present();  // already open: the same view
  EXPECT_EQ(built, 1);

  QPointer<QWidget> firstView = window.content();
  window.close();
  QTest::qWait(10);
  EXPECT_TRUE(firstView.isNull());
  window.present();
  EXPECT_EQ(built, 2);
  window.close();
}

}  // namespace
}  // namespace hushscribe
