#include <gtest/gtest.h>

#include <QApplication>

// Runs every test inside one QApplication so that timers, queued calls and widgets work.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
