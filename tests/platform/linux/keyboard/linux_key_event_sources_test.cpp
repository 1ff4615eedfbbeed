#include "platform/linux/keyboard/linux_key_event_sources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace hushscribe {
namespace {

// A recorder about to listen: the settings window is active and its text field has the focus.
TEST(LinuxKeyEventSources, ActivatingTheApplicationTakesTheFocusFromItsFields) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  (new QVBoxLayout(&window))->addWidget(field);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);

  LinuxKeyEventSources sources;
  sources.activateApplication();
  QTest::keyClick(window.windowHandle(), Qt::Key_A);

  EXPECT_EQ(QApplication::activeWindow(), &window);
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(field->text(), "");
}

}  // namespace
}  // namespace hushscribe
