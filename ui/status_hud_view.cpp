/*
 * Builds and paints the HUD content for one status. The constructor sizes the widget to its
 * style's panel and insets the visible rect. It then creates the leading child (badge or
 * waveform), and a place function positions that child and records textArea_. paintEvent paints
 * the backdrop and then the text into textArea_. The off style creates no child and paints
 * nothing.
 */
#include "ui/status_hud_view.h"

#include <QPainter>
#include <algorithm>

#include "ui/hud_geometry.h"
#include "ui/speech_waveform_icon.h"
#include "ui/status_badge.h"
#include "ui/text_lines.h"

namespace hushscribe {
namespace {

constexpr int kShortRowMargin = 10;
constexpr int kCompactSpacing = 6;
constexpr int kWaveformSpacing = 8;
constexpr int kExpandedSideMargin = 14;
constexpr int kExpandedTopMargin = 12;
constexpr int kExpandedSpacing = 12;
constexpr int kTextSpacing = 4;
// Lines of the expanded style's texts: the status text takes one or two, the detail the rest.
constexpr int kTextLines = 3;
// At most two of the three lines go to the status text, so the detail always keeps at least one.
constexpr int kTitleLines = 2;
constexpr double kSecondaryTextOpacity = 0.55;

QFont shortLabelFont(const QFont& base) { return hudFont(HudTextStyle::caption2, base, true); }
QFont titleFont(const QFont& base) { return hudFont(HudTextStyle::callout, base, true); }
QFont detailFont(const QFont& base) { return hudFont(HudTextStyle::caption, base, false); }

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(color.alphaF() * opacity));
  return color;
}

}  // namespace

StatusHUDView::StatusHUDView(AppStatus status, std::string detail, HUDStyle style,
                             double speechLevel, QWidget* parent)
    : QWidget(parent),
      status_(std::move(status)),
      detail_(std::move(detail)),
      style_(style),
      speechLevel_(speechLevel),
      look_(hudStatusLook(status_.kind, palette())),
      visible_(QPoint(hudMetrics(style).inset, hudMetrics(style).inset), hudMetrics(style).visible),
      backdrop_(style, visible_, hudMetrics(style).panel()) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(hudMetrics(style).panel());
  switch (style_) {
    case HUDStyle::off:
      break;
    case HUDStyle::compact:
      // The compact badge is an 18-pixel circle with a 15-pixel symbol; the expanded badge uses 32
      // and 16.
      placeShortRow(*new StatusBadge(look_, 18, 15, this), kCompactSpacing);
      break;
    case HUDStyle::waveform:
      placeShortRow(*new SpeechWaveformIcon(speechLevel_, look_.symbol, this), kWaveformSpacing);
      break;
    case HUDStyle::expanded:
      placeExpandedRow(*new StatusBadge(look_, 32, 16, this));
      break;
  }
}

QRegion StatusHUDView::shape() const { return backdrop_.shape(); }

void StatusHUDView::placeShortRow(QWidget& leading, int spacing) {
  // The label gets what is left after both side margins, the leading widget and the gap. For
  // example, a 200-wide visible rect with an 18-wide badge leaves 200 - 20 - 18 - 6 = 156.
  const int available = visible_.width() - 2 * kShortRowMargin - leading.width() - spacing;
  const int labelWidth =
      std::min(available, wholeTextWidth(look_.compactLabel, shortLabelFont(font())));
  const int rowWidth = leading.width() + spacing + labelWidth;
  // The row is centred as a whole, so a short label pulls the leading widget toward the middle
  // instead of pinning it to the margin.
  const int left = visible_.center().x() + 1 - rowWidth / 2;
  leading.move(left, visible_.center().y() + 1 - leading.height() / 2);
  textArea_ =
      QRect(left + leading.width() + spacing, visible_.top(), labelWidth, visible_.height());
}

void StatusHUDView::placeExpandedRow(QWidget& badge) {
  const QRect inner = visible_.adjusted(kExpandedSideMargin, kExpandedTopMargin,
                                        -kExpandedSideMargin, -kExpandedTopMargin);
  // The badge and textArea_ both take their vertical extent from inner, so the text block centred
  // later shares the badge's centre line.
  badge.move(inner.left(), inner.center().y() + 1 - badge.height() / 2);
  textArea_ = inner.adjusted(badge.width() + kExpandedSpacing, 0, 0, 0);
}

void StatusHUDView::paintEvent(QPaintEvent*) {
  if (style_ == HUDStyle::off) return;
  QPainter painter(this);
  backdrop_.paint(painter, palette());
  painter.setRenderHint(QPainter::TextAntialiasing);
  if (style_ == HUDStyle::expanded) {
    paintExpandedTexts(painter);
    return;
  }
  const QFont font = shortLabelFont(this->font());
  painter.setFont(font);
  painter.setPen(palette().color(QPalette::WindowText));
  // One elided line is drawn. value(0) yields an empty string when fittedLines returns no lines
  // for an empty label.
  painter.drawText(textArea_, Qt::AlignLeft | Qt::AlignVCenter,
                   fittedLines(look_.compactLabel, font, textArea_.width(), 1).value(0));
}

// The status text and the detail below it share three lines, the block centred on the badge: a
// status text too long for one line (an error's, typically) takes a second one from the detail
// rather than being cut.
void StatusHUDView::paintExpandedTexts(QPainter& painter) const {
  const QFont title = titleFont(font());
  const QFont detail = detailFont(font());
  const QFontMetrics titleMetrics(title);
  const QFontMetrics detailMetrics(detail);
  const QStringList titleLines =
      fittedLines(QString::fromStdString(status_.text), title, textArea_.width(), kTitleLines);
  const QStringList detailLines =
      fittedLines(QString::fromStdString(detail_), detail, textArea_.width(),
                  kTextLines - std::max(1, int(titleLines.size())));
  // Example: one title line spacing of 16 and two detail lines of 14 give 16 + 4 + 28 = 48 pixels.
  int height = std::max(1, int(titleLines.size())) * titleMetrics.lineSpacing();
  if (!detailLines.isEmpty()) {
    height += kTextSpacing + int(detailLines.size()) * detailMetrics.lineSpacing();
  }
  int top = textArea_.center().y() + 1 - height / 2;
  painter.setFont(title);
  painter.setPen(palette().color(QPalette::WindowText));
  for (const QString& line : titleLines) {
    painter.drawText(QRect(textArea_.left(), top, textArea_.width(), titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, line);
    top += titleMetrics.lineSpacing();
  }
  // The gap is added even when there are no detail lines; nothing is drawn below it in that case.
  top += kTextSpacing;
  painter.setFont(detail);
  painter.setPen(withOpacity(palette().color(QPalette::WindowText), kSecondaryTextOpacity));
  for (const QString& line : detailLines) {
    painter.drawText(QRect(textArea_.left(), top, textArea_.width(), detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, line);
    top += detailMetrics.lineSpacing();
  }
}

}  // namespace hushscribe
