/*
 * Paints the HUD's glass panel in layers and gives its shape as a region. The constructor renders
 * the shadow once: the shape, moved down, is filled into an alpha mask, blurred by box passes and
 * turned into a black image the size of the panel. paint draws that image, then a translucent
 * fill, a sheen, an inset border and a top highlight, each over the last. Expanded uses the
 * rounded layer set and radius, and every other style uses the capsule ones.
 */
#include "ui/hud_backdrop.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace hushscribe {
namespace {

// The look of the layers of one style.
struct BackdropLayers {
  double shadowOpacity;
  double shadowBlur;
  double shadowOffset;
  double sheenStart;
  double sheenEnd;
  double borderOpacity;
  double borderWidth;
  double highlightOpacity;
};

constexpr BackdropLayers kCapsuleLayers{0.12, 11, 5, 0.26, 0.025, 0.38, 0.7, 0.30};
constexpr BackdropLayers kRoundedLayers{0.13, 14, 6, 0.24, 0.03, 0.36, 0.75, 0.28};
constexpr double kSheenMiddle = 0.08;
constexpr double kHighlightWidth = 0.55;
constexpr double kHighlightOffset = 0.5;
constexpr double kRoundedCornerRadius = 22;
// The window colour's opacity in place of an ultra-thin blurred material.
constexpr double kFillOpacity = 0.72;

const BackdropLayers& layersOf(HUDStyle style) {
  return style == HUDStyle::expanded ? kRoundedLayers : kCapsuleLayers;
}

QPainterPath shapePath(HUDStyle style, const QRectF& rect) {
  // A capsule's radius is half its shorter side, so a 200 by 40 rectangle gets 20 and its ends are
  // half circles.
  const double radius = style == HUDStyle::expanded ? kRoundedCornerRadius
                                                    : std::min(rect.width(), rect.height()) / 2;
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The same shape shrunk by half a line, so a stroke of that width stays inside the edge.
QPainterPath insideEdge(HUDStyle style, const QRectF& rect, double lineWidth) {
  const double half = lineWidth / 2;
  return shapePath(style, rect.adjusted(half, half, -half, -half));
}

// The alpha values of a picture, row after row, kept as floats while they are blurred.
struct AlphaPlane {
  std::ptrdiff_t width;
  std::ptrdiff_t height;
  std::vector<float> values;

  float& at(std::ptrdiff_t x, std::ptrdiff_t y) { return values[size_t(y * width + x)]; }
};

// One pass of a moving average of 2 * radius + 1 samples along each row or each column.
void boxBlur(AlphaPlane& plane, std::ptrdiff_t radius, bool alongRows) {
  const std::ptrdiff_t lines = alongRows ? plane.height : plane.width;
  const std::ptrdiff_t length = alongRows ? plane.width : plane.height;
  const auto sample = [&](std::ptrdiff_t line, std::ptrdiff_t i) -> float& {
    return alongRows ? plane.at(i, line) : plane.at(line, i);
  };
  // Each line is copied first, because the averages written back would otherwise feed into later
  // sums.
  std::vector<float> original(size_t(length), 0.0f);
  for (std::ptrdiff_t l = 0; l < lines; ++l) {
    for (std::ptrdiff_t i = 0; i < length; ++i) original[size_t(i)] = sample(l, i);
    float sum = 0;
    // The window for sample 0 starts with samples 0 to radius; positions before the start count as
    // zero.
    for (std::ptrdiff_t i = 0; i <= radius && i < length; ++i) sum += original[size_t(i)];
    for (std::ptrdiff_t i = 0; i < length; ++i) {
      sample(l, i) = sum / float(2 * radius + 1);
      // The window slides by dropping the sample that leaves on the left and adding the one that
      // enters on the right.
      const std::ptrdiff_t leaving = i - radius;
      const std::ptrdiff_t entering = i + radius + 1;
      if (leaving >= 0) sum -= original[size_t(leaving)];
      if (entering < length) sum += original[size_t(entering)];
    }
  }
}

// The shape in black at `opacity`, blurred about as a Gaussian of `blur` / 2 would: three box
// passes each way.
QImage blurredShadow(const QPainterPath& shape, QSize size, double opacity, double blur) {
  QImage mask(size, QImage::Format_Alpha8);
  mask.fill(Qt::transparent);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, QColor(0, 0, 0, 255));
  }
  AlphaPlane plane{size.width(), size.height(), {}};
  plane.values.resize(size_t(plane.width) * size_t(plane.height));
  for (std::ptrdiff_t y = 0; y < plane.height; ++y) {
    const uchar* row = mask.constScanLine(int(y));
    for (std::ptrdiff_t x = 0; x < plane.width; ++x) {
      // Opacity scales alpha before the blur, so at 0.12 full coverage of 255 becomes about 30.6.
      plane.at(x, y) = float(row[x]) * float(opacity);
    }
  }
  // The radius is half the blur, rounded, and at least 1. The capsule's blur of 11 gives
  // lround(5.5) = 6, so each window holds 13 samples.
  const std::ptrdiff_t radius = std::max(1L, std::lround(blur / 2));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(plane, radius, true);
    boxBlur(plane, radius, false);
  }
  // Black in premultiplied form is just qRgba(0, 0, 0, a), so no colour channel needs scaling.
  QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
  for (std::ptrdiff_t y = 0; y < plane.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(int(y)));
    for (std::ptrdiff_t x = 0; x < plane.width; ++x) {
      row[x] = qRgba(0, 0, 0, int(std::lround(plane.at(x, y))));
    }
  }
  return shadow;
}

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

}  // namespace

HudBackdrop::HudBackdrop(HUDStyle style, const QRectF& shape, QSize panelSize)
    : style_(style), shape_(shape) {
  const BackdropLayers& layers = layersOf(style);
  // The shadow image covers only the panel from its origin, so any blur spreading past the panel's
  // edges is cut off.
  shadow_ = blurredShadow(shapePath(style, shape.translated(0, layers.shadowOffset)), panelSize,
                          layers.shadowOpacity, layers.shadowBlur);
}

QRegion HudBackdrop::shape() const {
  // toFillPolygon flattens the rounded corners into line segments, and toPolygon rounds their
  // points to whole pixels.
  return QRegion(shapePath(style_, shape_).toFillPolygon().toPolygon());
}

void HudBackdrop::paint(QPainter& painter, const QPalette& palette) const {
  const BackdropLayers& layers = layersOf(style_);
  const QPainterPath shape = shapePath(style_, shape_);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawImage(QPointF(0, 0), shadow_);

  QColor fill = palette.color(QPalette::Window);
  // The fill is 72% opaque in the palette's window colour, so the theme decides the tint.
  fill.setAlphaF(float(kFillOpacity));
  painter.fillPath(shape, fill);

  // The sheen runs corner to corner: white at the top left, fainter white at the middle, and a
  // faint black at the bottom right.
  QLinearGradient sheen(shape_.topLeft(), shape_.bottomRight());
  sheen.setColorAt(0, white(layers.sheenStart));
  sheen.setColorAt(0.5, white(kSheenMiddle));
  sheen.setColorAt(1, QColor::fromRgbF(0, 0, 0, float(layers.sheenEnd)));
  painter.fillPath(shape, sheen);

  // The path is shrunk by half the border width, so a capsule's 0.7 px stroke lies wholly inside
  // the fill.
  painter.strokePath(insideEdge(style_, shape_, layers.borderWidth),
                     QPen(white(layers.borderOpacity), layers.borderWidth));

  // The highlight catches the light on the upper edge only, fading out towards the middle.
  QLinearGradient highlight(shape_.topLeft(), QPointF(shape_.left(), shape_.center().y()));
  highlight.setColorAt(0, white(layers.highlightOpacity));
  highlight.setColorAt(1, white(0));
  // Moved down half a pixel and shrunk by half its width, the highlight sits just under the
  // border.
  painter.strokePath(insideEdge(style_, shape_.translated(0, kHighlightOffset), kHighlightWidth),
                     QPen(QBrush(highlight), kHighlightWidth));
  painter.restore();
}

}  // namespace hushscribe
