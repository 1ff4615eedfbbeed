#include <gtest/gtest.h>

#include <QApplication>

// Runs the tests inside one QApplication on the X server that scripts/test starts, so that the
// tray talks to the desktop's services on the session bus as it does for users. Without a
// display (test discovery at build time) the widgets are drawn offscreen.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
