#include "ui/status_hud_view.h"

#include <gtest/gtest.h>

#include <QImage>

#include "ui/hud_geometry.h"
#include "ui/speech_waveform_icon.h"
#include "ui/status_badge.h"

namespace hushscribe {
namespace {

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

// Every style renders offscreen to an image of its panel: the shape in the middle, its shadow in
// the margin below it, and nothing in the panel's corners.
TEST(StatusHudView, RendersEachStyleAsGlassWithItsShadowBelow) {
  for (const HUDStyle style : {HUDStyle::compact, HUDStyle::waveform, HUDStyle::expanded}) {
    StatusHUDView view(AppStatus::recording("Recording"), "Release the keys to stop", style, 0.5);
    const QImage image = view.grab().toImage();
    const HudMetrics metrics = hudMetrics(style);
    ASSERT_EQ(image.size() / image.devicePixelRatio(), metrics.panel()) << rawValue(style);
    const int midX = image.width() / 2;
    const int inset = metrics.inset;
    const int shapeBottom = inset + metrics.visible.height();

    EXPECT_EQ(alphaAt(image, 0, 0), 0) << rawValue(style);
    EXPECT_GT(alphaAt(image, midX, inset + 3), 150) << "the fill is too thin";
    const int below = alphaAt(image, midX, shapeBottom + 4);
    const int above = alphaAt(image, midX, inset - 5);
    EXPECT_GT(below, 0) << "no shadow under the shape";
    EXPECT_GT(below, above) << "the shadow does not fall downwards";
  }
}

TEST(StatusHudView, EachStyleHoldsItsOwnParts) {
  const StatusHUDView compact(AppStatus::working("Transcribing"), "", HUDStyle::compact, 0);
  EXPECT_NE(compact.findChild<StatusBadge*>(), nullptr);
  EXPECT_EQ(compact.findChild<SpeechWaveformIcon*>(), nullptr);

  const StatusHUDView waveform(AppStatus::idle("Ready"), "", HUDStyle::waveform, 0.8);
  EXPECT_EQ(waveform.findChild<StatusBadge*>(), nullptr);
  ASSERT_NE(waveform.findChild<SpeechWaveformIcon*>(), nullptr);
  EXPECT_EQ(waveform.findChild<SpeechWaveformIcon*>()->level(), 0.8);

  const StatusHUDView expanded(AppStatus::error("Failed"), "Something", HUDStyle::expanded, 0);
  const auto* badge = expanded.findChild<StatusBadge*>();
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->width(), 32);
  // The badge sits at the left margin of the shape, centred in its height.
  EXPECT_EQ(badge->x(), 24 + 14);
  EXPECT_EQ(badge->geometry().center().y(), QRect(QPoint(), expanded.size()).center().y());
}

}  // namespace
}  // namespace hushscribe
