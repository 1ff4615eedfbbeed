// A window with one text field, in Qt 6: the application a user dictates into. Prints "ready"
// once shown; each line read on stdin is answered with the field's text as a JSON string on one
// line; end of input closes the window.
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  // A window on the X server even where the tests draw their own widgets offscreen.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  QLineEdit field;
  field.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("Qt text field"));
  field.resize(300, 40);
  field.show();
  field.activateWindow();
  field.setFocus();

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      QApplication::quit();
      return;
    }
    // A one-element array is the JSON writer's way to write one string; the brackets come off.
    const QByteArray array = QJsonDocument(QJsonArray{field.text()}).toJson(QJsonDocument::Compact);
    std::printf("%s\n", array.mid(1, array.size() - 2).constData());
    std::fflush(stdout);
  });
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return QApplication::exec();
}
