// Renders the application icon's SVG to the PNG sizes icon themes look for, at build time, so that
// only the drawing is kept in the repository.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ICON.svg SIZE OUTPUT.png\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0 || size > 4096) {
    std::fprintf(stderr, "%s: %s is no icon size\n", argv[0], argv[2]);
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]));
  reader.setScaledSize(QSize(size, size));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[1],
                 qPrintable(reader.errorString()));
    return 1;
  }
  if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 1;
  }
  return 0;
}
