#include "ui/hud_backdrop.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <cmath>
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

// One pass of a moving average of 2 * radius + 1 samples along rows (step 1) or columns.
void boxBlur(std::vector<float>& values, int width, int height, int radius, bool alongRows) {
  const int lines = alongRows ? height : width;
  const int length = alongRows ? width : height;
  const int stride = alongRows ? 1 : width;
  std::vector<float> line(size_t(length), 0.0f);
  for (int l = 0; l < lines; ++l) {
    float* start = values.data() + (alongRows ? l * width : l);
    for (int i = 0; i < length; ++i) line[size_t(i)] = start[i * stride];
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
      if (i >= 0 && i < length) sum += line[size_t(i)];
    }
    for (int i = 0; i < length; ++i) {
      start[i * stride] = sum / float(2 * radius + 1);
      const int leaving = i - radius;
      const int entering = i + radius + 1;
      if (leaving >= 0) sum -= line[size_t(leaving)];
      if (entering < length) sum += line[size_t(entering)];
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
  const int width = size.width();
  const int height = size.height();
  std::vector<float> alpha(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const uchar* row = mask.constScanLine(y);
    for (int x = 0; x < width; ++x) alpha[size_t(y * width + x)] = float(row[x]) * float(opacity);
  }
  const int radius = std::max(1, int(std::lround(blur / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(alpha, width, height, radius, true);
    boxBlur(alpha, width, height, radius, false);
  }
  QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    for (int x = 0; x < width; ++x) {
      row[x] = qRgba(0, 0, 0, int(std::lround(alpha[size_t(y * width + x)])));
    }
  }
  return shadow;
}

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

}  // namespace

HudBackdrop::HudBackdrop(HUDStyle style, const QRectF& shape, QSize panelSize)
    : style_(style), shape_(shape) {
  const BackdropLayers& layers = layersOf(style);
  shadow_ = blurredShadow(shapePath(style, shape.translated(0, layers.shadowOffset)), panelSize,
                          layers.shadowOpacity, layers.shadowBlur);
}

void HudBackdrop::paint(QPainter& painter, const QPalette& palette) const {
  const BackdropLayers& layers = layersOf(style_);
  const QPainterPath shape = shapePath(style_, shape_);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawImage(QPointF(0, 0), shadow_);

  QColor fill = palette.color(QPalette::Window);
  fill.setAlphaF(float(kFillOpacity));
  painter.fillPath(shape, fill);

  QLinearGradient sheen(shape_.topLeft(), shape_.bottomRight());
  sheen.setColorAt(0, white(layers.sheenStart));
  sheen.setColorAt(0.5, white(kSheenMiddle));
  sheen.setColorAt(1, QColor::fromRgbF(0, 0, 0, float(layers.sheenEnd)));
  painter.fillPath(shape, sheen);

  painter.strokePath(insideEdge(style_, shape_, layers.borderWidth),
                     QPen(white(layers.borderOpacity), layers.borderWidth));

  // The highlight catches the light on the upper edge only, fading out towards the middle.
  QLinearGradient highlight(shape_.topLeft(), QPointF(shape_.left(), shape_.center().y()));
  highlight.setColorAt(0, white(layers.highlightOpacity));
  highlight.setColorAt(1, white(0));
  painter.strokePath(insideEdge(style_, shape_.translated(0, kHighlightOffset), kHighlightWidth),
                     QPen(QBrush(highlight), kHighlightWidth));
  painter.restore();
}

}  // namespace hushscribe
