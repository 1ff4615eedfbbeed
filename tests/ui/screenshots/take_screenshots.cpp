// Draws the HUD in each style, the tray's drop-down with and without a latest transcript, and the
// settings window, with made-up state, into PNG files for docs/screenshots (scripts/screenshots
// runs it on a private X server).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <cstdio>
#include <functional>
#include <vector>

#include "tests/hotkeys/fake_key_event_sources.h"
#include "tests/ui/fake_app_view_model.h"
#include "ui/drop_down_window.h"
#include "ui/menu_bar_view.h"
#include "ui/settings_view.h"
#include "ui/settings_window.h"
#include "ui/status_hud_view.h"

namespace hushscribe::testing {
namespace {

// Space around the stacked HUD grabs on the sheet: on the left and right, above the first and
// below the last.
constexpr int kSheetMargin = 24;

// Prints the path on success and an error on failure; callers go on to the remaining images either
// way.
bool save(const QImage& image, const QDir& folder, const QString& name) {
  const QString path = folder.filePath(name);
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "take_screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The HUD's styles one under another on a backdrop of the given colour, as they would float over a
// light or a dark window.
QImage hudSheet(const QColor& backdrop) {
  struct Sample {
    AppStatus status;
    std::string detail;
    HUDStyle style;
    double level;
  };
  // Only the waveform recording sample has a non-zero level, so the others draw with no input
  // level.
  const std::vector<Sample> samples = {
      {AppStatus::idle("Ready for local dictation"), "", HUDStyle::compact, 0},
      {AppStatus::recording("Recording"), "", HUDStyle::compact, 0},
      {AppStatus::recording("Recording"), "", HUDStyle::waveform, 0.7},
      {AppStatus::working("Working"), "", HUDStyle::waveform, 0},
      {AppStatus::working("Transcribing audio locally"),
       "Parakeet TDT v3 is turning your recording into text.", HUDStyle::expanded, 0},
      {AppStatus::error("Could not insert text into the active field"),
       "The transcript is in the menu; copy it from there.", HUDStyle::expanded, 0},
  };
  std::vector<QImage> grabs;
  int width = 0;
  // Height starts at the top margin and adds each grab; the sheet then adds a bottom margin.
  // Example: grabs 300x100 and 200x80 give 24+100+80 = 204, so a 348 by 228 sheet.
  int height = kSheetMargin;
  for (const Sample& sample : samples) {
    StatusHUDView view(sample.status, sample.detail, sample.style, sample.level);
    // Translucent background so the grab keeps transparent areas and the backdrop colour shows
    // around the HUD's shape when drawn onto the sheet.
    view.setAttribute(Qt::WA_TranslucentBackground);
    grabs.push_back(view.grab().toImage());
    width = std::max(width, grabs.back().width());
    height += grabs.back().height();
  }
  // Widest grab plus a margin on each side; each grab is drawn at the left margin, one under
  // another.
  QImage sheet(width + 2 * kSheetMargin, height + kSheetMargin, QImage::Format_ARGB32);
  sheet.fill(backdrop);
  QPainter painter(&sheet);
  int y = kSheetMargin;
  for (const QImage& grab : grabs) {
    painter.drawImage(kSheetMargin, y, grab);
    y += grab.height();
  }
  return sheet;
}

QImage dropDown(FakeAppViewModel& model) {
  // The window builds its content through this factory; the settings and quit callbacks do nothing
  // here.
  DropDownWindow window([&] {
    return new MenuBarView(
        model, [] {}, [] {});
  });
  // Shown against a fixed 24 by 24 anchor rectangle; processEvents then lets it lay out and paint
  // before the grab.
  window.showAt(QRect(900, 0, 24, 24));
  QApplication::processEvents();
  QImage image = window.grab().toImage();
  window.hide();
  return image;
}

QImage settings(FakeAppViewModel& model, FakeUpdaterControls& updater,
                FakeKeyEventSources& keySources) {
  // As with the drop-down, the window builds its content through a factory, here a SettingsView
  // over the shared fakes.
  SettingsWindow window([&]() -> QWidget* {
    return new SettingsView(model, updater, keySources, {{"0.1.0", "42"}, false});
  });
  window.present();
  QApplication::processEvents();
  QImage image = window.grab().toImage();
  window.close();
  return image;
}

// All fields are set before any view is built, since a view reads them when it is created.
int takeScreenshots(const QDir& folder) {
  FakeAppViewModel model;
  FakeUpdaterControls updater;
  FakeKeyEventSources keySources;
  model.fields.status = AppStatus::idle("Ready for local dictation");
  model.fields.statusDetail =
      "Hold your chosen hotkey to record, then release it to stop. Current hotkey: Fn.";
  model.fields.isSelectedModelReady = true;
  model.fields.accessibilityEnabled = true;
  model.fields.microphoneEnabled = true;
  model.fields.hotkeyWatch.sources = {"evdev keyboards (1)", "XInput2", "Qt key events"};
  model.fields.hotkeyWatch.seesFnKey = true;

  bool saved = save(hudSheet(QColor(236, 236, 240)), folder, "hud-light.png");
  // save comes first in each &&, so every image is attempted even after a failure, while saved
  // turns false if any failed.
  saved = save(hudSheet(QColor(40, 42, 48)), folder, "hud-dark.png") && saved;
  saved = save(dropDown(model), folder, "menu.png") && saved;
  // Set between the two menu grabs so the second one shows the transcript section and the update
  // offer.
  model.fields.lastTranscript =
      "Let's meet on Thursday at ten to go through the quarterly numbers, and bring the draft "
      "of the customer letter so we can finish it together before lunch.";
  model.fields.modelUpdateAvailable = true;
  saved = save(dropDown(model), folder, "menu-with-transcript.png") && saved;
  saved = save(settings(model, updater, keySources), folder, "settings.png") && saved;
  // 0 when every image was written, 1 otherwise; usage errors in main return 2.
  return saved ? 0 : 1;
}

}  // namespace
}  // namespace hushscribe::testing

int main(int argc, char** argv) {
  // The application object is created before anything else, since no widget may exist without it.
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // The folder argument is decoded with the local 8-bit encoding and must already exist.
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.exists()) {
    std::fprintf(stderr, "%s: no folder %s\n", argv[0], argv[1]);
    return 2;
  }
  return hushscribe::testing::takeScreenshots(folder);
}
