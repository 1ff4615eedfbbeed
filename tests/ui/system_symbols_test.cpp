/*
 * Tests how status symbols become icons: which symbol each app status names, that the bundled SVG
 * drawings match the views' list exactly and render as tinted glyphs, and how systemSymbolIcon
 * chooses between the desktop icon theme and those drawings. Two pixel helpers measure the
 * rendered images: the most opaque pixel stands for the glyph's solid colour, and a count of
 * non-transparent pixels tells a glyph from an empty or fully filled image. Theme tests run under
 * IconThemeTest, which puts back the theme name, search paths and application palette afterwards,
 * so one test's settings do not leak into the next.
 */
#include "ui/system_symbols.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>

#include "ui/menu_bar_item.h"
#include "ui/tinted_icon.h"

namespace hushscribe {
namespace {

// Every symbol the menu, the settings window and the status indicator show.
const QStringList kViewSymbols{"mic",
                               "waveform.circle.fill",
                               "hourglass",
                               "exclamationmark.triangle",
                               "command",
                               "waveform",
                               "globe",
                               "doc.on.clipboard",
                               "gearshape",
                               "power",
                               "checkmark",
                               "checkmark.circle.fill",
                               "xmark.circle",
                               "safari",
                               "exclamationmark.bubble",
                               "sparkles"};

// Looks up icon themes where the desktop installs them (the offscreen platform knows no place),
// and restores the theme settings afterwards.
class IconThemeTest : public ::testing::Test {
 protected:
  // Member initialisers run before this body, so the saved search paths are the ones in force
  // before this override.
  IconThemeTest() { QIcon::setThemeSearchPaths({"/usr/share/icons"}); }
  ~IconThemeTest() override {
    QIcon::setThemeName(previousName_);
    QIcon::setThemeSearchPaths(previousPaths_);
    QApplication::setPalette(previousPalette_);
  }

 private:
  QString previousName_ = QIcon::themeName();
  QStringList previousPaths_ = QIcon::themeSearchPaths();
  QPalette previousPalette_ = QApplication::palette();
};

// The colour of the most opaque pixel, where the glyph is drawn solid.
QColor solidGlyphColor(const QImage& image) {
  // Starts fully transparent, so a blank image yields alpha 0; the strict comparison keeps the
  // first pixel found, in row order, among equally opaque ones.
  QColor best(0, 0, 0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() > best.alpha()) best = pixel;
    }
  }
  return best;
}

// Any alpha above zero counts, so a 16x16 image gives a number from 0 to 256.
int paintedPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return count;
}

QByteArray bundledSvg(const QString& symbol) {
  QFile file(":/hushscribe/symbols/" + symbol + ".svg");
  // A missing resource gives an empty array instead of failing here, so the rendering checks below
  // report it against the symbol's name.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(MenuBarSymbol, NamesOneSymbolPerStatus) {
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::idle), "mic");
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::recording), "waveform.circle.fill");
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::working), "hourglass");
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::error), "exclamationmark.triangle");
}

TEST(BundledSymbols, EverySymbolTheViewsUseIsDrawnAndNothingElse) {
  QStringList bundled = QDir(":/hushscribe/symbols").entryList();
  // Removes the last four characters, the length of ".svg", from each resource file name.
  for (QString& name : bundled) name.chop(int(qstrlen(".svg")));
  QStringList expected = kViewSymbols;
  // Both lists are sorted so only membership matters: equality means no symbol lacks a drawing and
  // no drawing is unused.
  bundled.sort();
  expected.sort();
  EXPECT_EQ(bundled, expected);

  for (const QString& symbol : kViewSymbols) {
    // Drawing an SVG needs Qt's SVG image plugin to be installed.
    const QImage image = renderTintedSvg(bundledSvg(symbol), QSize(16, 16), Qt::black);
    ASSERT_FALSE(image.isNull()) << symbol.toStdString();
    // A glyph, not a dot and not a filled square.
    EXPECT_GT(paintedPixels(image), 16) << symbol.toStdString();
    EXPECT_LT(paintedPixels(image), 16 * 16) << symbol.toStdString();
  }
}

TEST(BundledSymbols, GlyphsTakeTheRequestedColourAndStateSymbolsKeepTheirOwn) {
  for (const QColor color : {QColor(Qt::white), QColor(Qt::black), QColor(40, 120, 220)}) {
    const QImage image = renderTintedSvg(bundledSvg("gearshape"), QSize(32, 32), color);
    // Only rgb() is compared, so the check is on the tint's colour and ignores alpha.
    EXPECT_EQ(solidGlyphColor(image).rgb(), color.rgb()) << color.name().toStdString();
  }
  QColor faint(Qt::white);
  faint.setAlphaF(0.5F);
  // A requested alpha of 0.5 is 127.5 out of 255, so the solid pixel should land near 128, with 2
  // allowed for rounding.
  EXPECT_NEAR(solidGlyphColor(renderTintedSvg(bundledSvg("power"), QSize(32, 32), faint)).alpha(),
              128, 2);
  // The recording dot stays red whatever the text colour.
  const QImage recording =
      renderTintedSvg(bundledSvg("waveform.circle.fill"), QSize(32, 32), Qt::black);
  // Pixel (3, 16) lies at the left edge and mid height of the 32x32 image, where the red dot is
  // expected even though the tint is black.
  EXPECT_EQ(recording.pixelColor(3, 16).rgb(), QColor("#d6392f").rgb());
  EXPECT_TRUE(renderTintedSvg("not an svg", QSize(16, 16), Qt::black).isNull());
}

TEST_F(IconThemeTest, ThemesWithoutTheIconsGetTheBundledDrawings) {
  // A theme name that cannot be found forces every symbol onto the bundled drawings; an empty icon
  // name marks such a drawing.
  QIcon::setThemeName("no-such-theme");
  for (const QString& symbol : kViewSymbols) {
    const QIcon icon = systemSymbolIcon(symbol);
    ASSERT_FALSE(icon.isNull()) << symbol.toStdString();
    EXPECT_TRUE(icon.name().isEmpty()) << symbol.toStdString();
    EXPECT_GT(paintedPixels(icon.pixmap(22, 22).toImage()), 0) << symbol.toStdString();
  }
  EXPECT_TRUE(systemSymbolIcon("no.such.symbol").isNull());
}

TEST_F(IconThemeTest, DrawnGlyphsFollowThePaletteSoADarkThemeShowsLightGlyphs) {
  QIcon::setThemeName("no-such-theme");
  // The icon is made once, before either palette is set, so the glyph colour must be read from the
  // palette when the pixmap is drawn, not when the icon is created.
  const QIcon icon = systemSymbolIcon("mic");
  QPalette dark = QApplication::palette();
  dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  QApplication::setPalette(dark);
  EXPECT_GT(solidGlyphColor(icon.pixmap(22, 22).toImage()).lightness(), 200);

  QPalette light = dark;
  light.setColor(QPalette::WindowText, QColor(20, 20, 20));
  light.setColor(QPalette::Window, QColor(245, 245, 245));
  QApplication::setPalette(light);
  EXPECT_LT(solidGlyphColor(icon.pixmap(22, 22).toImage()).lightness(), 50);

  // An explicit colour wins over the palette, and a disabled icon is drawn faded.
  const QIcon red = systemSymbolIcon("gearshape", Qt::red);
  EXPECT_EQ(solidGlyphColor(red.pixmap(22, 22).toImage()).rgb(), QColor(Qt::red).rgb());
  // The disabled pixmap's most opaque pixel must stay below half opacity, which is what makes it
  // look faded.
  EXPECT_LT(solidGlyphColor(red.pixmap(QSize(22, 22), QIcon::Disabled).toImage()).alpha(), 128);
}

TEST_F(IconThemeTest, TheDesktopThemeIsPreferred) {
  // Adwaita, the stock GNOME theme, has a freedesktop icon for these symbols.
  QIcon::setThemeName("Adwaita");
  // Pairs of a symbol and the theme icon name expected for it; these hold only where Adwaita is
  // installed under the search path set by the fixture.
  const std::pair<const char*, const char*> expected[] = {
      {"mic", "audio-input-microphone-symbolic"},
      {"waveform.circle.fill", "media-record"},
      {"hourglass", "appointment-soon"},
      {"exclamationmark.triangle", "dialog-warning"},
      {"doc.on.clipboard", "edit-copy"},
      {"gearshape", "preferences-system"},
      {"power", "application-exit"},
  };
  for (const auto& [symbol, themeName] : expected) {
    EXPECT_EQ(systemSymbolIcon(symbol).name().toStdString(), themeName) << symbol;
  }
  // Symbols no theme draws sensibly are always Hushscribe's own.
  EXPECT_TRUE(systemSymbolIcon("sparkles").name().isEmpty());
}

TEST_F(IconThemeTest, SymbolicThemeIconsAreRepaintedInTheGlyphColour) {
  // Adwaita draws its symbolic icons dark grey, unreadable on a dark menu as they are.
  QIcon::setThemeName("Adwaita");
  const QIcon mic = systemSymbolIcon("mic");
  // Stopping here if the theme icon was not picked keeps the checks below from passing on the
  // bundled drawing instead.
  ASSERT_EQ(mic.name(), "audio-input-microphone-symbolic");
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::WindowText, QColor(240, 240, 240));
  QApplication::setPalette(palette);
  EXPECT_GT(solidGlyphColor(mic.pixmap(22, 22).toImage()).lightness(), 200);
  EXPECT_GT(paintedPixels(mic.pixmap(22, 22).toImage()), 16);
  // An explicit colour is applied to theme icons too, not only to the bundled drawings.
  EXPECT_EQ(solidGlyphColor(systemSymbolIcon("mic", Qt::blue).pixmap(22, 22).toImage()).rgb(),
            QColor(Qt::blue).rgb());
}

}  // namespace
}  // namespace hushscribe
