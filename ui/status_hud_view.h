#pragma once

#include <QRegion>
#include <QString>
#include <QWidget>
#include <string>

#include "ui/app_status.h"
#include "ui/hud_appearance.h"
#include "ui/hud_backdrop.h"
#include "ui/hud_palette.h"

namespace hushscribe {

// The content of the HUD for one status, built anew on every update: the glass backdrop and, by
// style, the badge and short label (compact), the live waveform and short label (waveform), or the
// badge, the status text and up to two lines of detail (expanded). It is as large as its style's
// panel, shadow margin included, so grab() renders the HUD as it shows on screen.
class StatusHUDView final : public QWidget {
  Q_OBJECT

 public:
  StatusHUDView(AppStatus status, std::string detail, HUDStyle style, double speechLevel,
                QWidget* parent = nullptr);

  const AppStatus& status() const { return status_; }
  const std::string& detail() const { return detail_; }
  HUDStyle style() const { return style_; }
  double speechLevel() const { return speechLevel_; }
  // The visible shape, without the shadow around it.
  QRegion shape() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Places the row of the compact and waveform styles: `leading` and the short label, centred.
  void placeShortRow(QWidget& leading, int spacing);
  void placeExpandedRow(QWidget& badge);
  void paintExpandedTexts(QPainter& painter) const;

  AppStatus status_;
  std::string detail_;
  HUDStyle style_;
  double speechLevel_;
  HudStatusLook look_;
  QRect visible_;
  HudBackdrop backdrop_;
  // Where the short label or the expanded texts go, found when the row is placed.
  QRect textArea_;
};

}  // namespace hushscribe
