#include "ui/tinted_icon.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace hushscribe {
namespace {

// How much of its colour a disabled glyph keeps, as the desktop's own styles fade them.
constexpr double kDisabledOpacity = 0.4;

// The sizes a tray or a menu asks for when an icon names none.
const QList<QSize> kOfferedSizes{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}};

// Paints every pixel of `image` in `color`, keeping the image's shape and coverage.
void paintShape(QImage& image, const QColor& color) {
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
}

// Draws a glyph in the colour of the moment; what the glyph is comes from the subclass.
class TintedIconEngine : public QIconEngine {
 public:
  explicit TintedIconEngine(std::optional<QColor> glyphColor) : glyphColor_(glyphColor) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/,
                       qreal scale) override {
    QColor color = glyphColor_.value_or(QGuiApplication::palette().color(QPalette::WindowText));
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * kDisabledOpacity);
    QPixmap pixmap = QPixmap::fromImage(glyph(size * scale, color));
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
  }

  QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    return size;
  }

  QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    return kOfferedSizes;
  }

 protected:
  virtual QImage glyph(const QSize& size, const QColor& color) = 0;

 private:
  std::optional<QColor> glyphColor_;
};

class SvgGlyphEngine : public TintedIconEngine {
 public:
  SvgGlyphEngine(QByteArray svg, std::optional<QColor> glyphColor)
      : TintedIconEngine(glyphColor), svg_(std::move(svg)) {}

  bool isNull() override { return svg_.isEmpty(); }
  QString key() const override { return "hushscribe-tinted-svg"; }
  QIconEngine* clone() const override { return new SvgGlyphEngine(*this); }

 protected:
  QImage glyph(const QSize& size, const QColor& color) override {
    return renderTintedSvg(svg_, size, color);
  }

 private:
  QByteArray svg_;
};

class SymbolicGlyphEngine : public TintedIconEngine {
 public:
  SymbolicGlyphEngine(QIcon symbolic, std::optional<QColor> glyphColor)
      : TintedIconEngine(glyphColor), symbolic_(std::move(symbolic)) {}

  bool isNull() override { return symbolic_.isNull(); }
  QString iconName() override { return symbolic_.name(); }
  QString key() const override { return "hushscribe-tinted-symbolic"; }
  QIconEngine* clone() const override { return new SymbolicGlyphEngine(*this); }

 protected:
  QImage glyph(const QSize& size, const QColor& color) override {
    QImage image =
        symbolic_.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    paintShape(image, color);
    return image;
  }

 private:
  QIcon symbolic_;
};

}  // namespace

QImage renderTintedSvg(const QByteArray& svg, const QSize& size, const QColor& glyphColor) {
  QByteArray tinted = svg;
  tinted.replace("currentColor", glyphColor.name(QColor::HexRgb).toLatin1());
  QBuffer buffer(&tinted);
  QImageReader reader(&buffer, "svg");
  reader.setScaledSize(size);
  QImage image = reader.read();
  if (image.isNull() || glyphColor.alpha() == 255) return image;
  // SVG fills carry no alpha of their own here, so the colour's transparency is applied after.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.fillRect(image.rect(), QColor(0, 0, 0, glyphColor.alpha()));
  return image;
}

QIcon tintedSvgIcon(const QString& path, std::optional<QColor> glyphColor) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QIcon(new SvgGlyphEngine(file.readAll(), glyphColor));
}

QIcon tintedSymbolicIcon(const QIcon& symbolic, std::optional<QColor> glyphColor) {
  if (symbolic.isNull()) return {};
  return QIcon(new SymbolicGlyphEngine(symbolic, glyphColor));
}

}  // namespace hushscribe
