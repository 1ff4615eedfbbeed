// The Qt 6 counterpart of the GTK windows: a one-line entry with a placeholder and a
// multi-line text edit. Usage: qt_text_window TITLE. Prints "ready" once shown; on each line
// "report" from stdin prints the fields' contents and the entry's selected text as one line of
// JSON.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  // A window on the desktop's X server, whatever the tests that start it run on.
  qputenv("QT_QPA_PLATFORM", "xcb");
  // Qt 6.4 stays off the accessibility bus when this names it; it finds the bus through the
  // session bus, which leads to the same one.
  qunsetenv("AT_SPI_BUS_ADDRESS");
  qputenv("QT_ACCESSIBILITY", "1");
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("Qt text window"));
  auto* layout = new QVBoxLayout(&window);
  auto* entry = new QLineEdit;
  entry->setPlaceholderText("Say something");
  auto* area = new QTextEdit;
  area->setAcceptRichText(false);
  layout->addWidget(entry);
  layout->addWidget(area);

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      application.quit();
      return;
    }
    if (line != "report") return;
    const QJsonObject fields{{"entry", entry->text()},
                             {"area", area->toPlainText()},
                             {"entrySelected", entry->selectedText()}};
    std::cout << QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString() << std::endl;
  });

  window.show();
  QTimer::singleShot(0, [] { std::cout << "ready" << std::endl; });
  return application.exec();
}
