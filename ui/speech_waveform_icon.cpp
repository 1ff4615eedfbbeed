/*
 * Computes and paints a five-bar speech meter. speechWaveformBarHeights turns a level and a time
 * in seconds into bar heights, and speechWaveformBarOpacity picks the bars' opacity. paintEvent
 * reads the wall clock on each paint and draws a tinted capsule with the bars centred on it. The
 * level is fixed per widget, and only a level that counts as speech gets a frame clock.
 */
#include "ui/speech_waveform_icon.h"

#include <QDateTime>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace hushscribe {
namespace {

constexpr double kSilenceLevel = 0.05;
constexpr std::array<double, kWaveformBarCount> kBarWeights{0.52, 0.78, 1.0, 0.82, 0.58};
constexpr double kBarWidth = 3;
constexpr double kBarSpacing = 3;
constexpr double kBackgroundOpacity = 0.18;

// Strictly above 0.05, so a level of exactly 0.05 counts as silence.
bool hasSpeech(double level) { return level > kSilenceLevel; }

}  // namespace

std::array<double, kWaveformBarCount> speechWaveformBarHeights(double level, double seconds) {
  if (!hasSpeech(level)) return kWaveformIdleHeights;
  const double clamped = std::min(level, 1.0);
  std::array<double, kWaveformBarCount> heights{};
  for (int i = 0; i < kWaveformBarCount; ++i) {
    const double ripple = std::sin(0.86 * i + 10 * seconds) + 1;
    // At full level the middle bar (weight 1.0) is 4 + 12 + 2 × ripple tall, and ripple runs from
    // 0 to 2, so the bar spans 16 to 20 pixels.
    heights[i] = 4 + 12 * clamped * kBarWeights[i] + 4 * clamped * 0.5 * ripple;
  }
  return heights;
}

double speechWaveformBarOpacity(double level) { return hasSpeech(level) ? 1.0 : 0.56; }

SpeechWaveformIcon::SpeechWaveformIcon(double level, QColor color, QWidget* parent)
    : QWidget(parent), level_(level), color_(color) {
  setFixedSize(28, 18);
  if (hasSpeech(level_)) clock_ = new HudFrameClock(*this);
}

void SpeechWaveformIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF frame = rect();
  QColor background = color_;
  background.setAlphaF(float(color_.alphaF() * kBackgroundOpacity));
  painter.setBrush(background);
  painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);

  const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  const auto heights = speechWaveformBarHeights(level_, seconds);
  // Five 3-pixel bars with four 3-pixel gaps make 27 pixels, centred in the 28-pixel frame.
  const double rowWidth = kWaveformBarCount * kBarWidth + (kWaveformBarCount - 1) * kBarSpacing;
  double x = frame.center().x() - rowWidth / 2;
  painter.setOpacity(speechWaveformBarOpacity(level_));
  painter.setBrush(color_);
  // The loudest bars reach past the icon's 18 pixels and are cut at its edges.
  for (const double height : heights) {
    const QRectF bar(x, frame.center().y() - height / 2, kBarWidth, height);
    painter.drawRoundedRect(bar, kBarWidth / 2, kBarWidth / 2);
    x += kBarWidth + kBarSpacing;
  }
}

}  // namespace hushscribe
