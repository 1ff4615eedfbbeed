#include "ui/system_symbols.h"

#include <gtest/gtest.h>

#include <QIcon>

#include "ui/menu_bar_item.h"

namespace hushscribe {
namespace {

// Looks up icon themes where the desktop installs them (the offscreen platform knows no place),
// and restores the theme settings afterwards.
class IconThemeTest : public ::testing::Test {
 protected:
  IconThemeTest() { QIcon::setThemeSearchPaths({"/usr/share/icons"}); }
  ~IconThemeTest() override {
    QIcon::setThemeName(previousName_);
    QIcon::setThemeSearchPaths(previousPaths_);
  }

 private:
  QString previousName_ = QIcon::themeName();
  QStringList previousPaths_ = QIcon::themeSearchPaths();
};

TEST(MenuBarSymbol, NamesOneSymbolPerStatus) {
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::idle), "mic");
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::recording), "waveform.circle.fill");
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::working), "hourglass");
  EXPECT_EQ(menuBarSymbol(AppStatus::Case::error), "exclamationmark.triangle");
}

TEST_F(IconThemeTest, ThemesWithoutTheIconsGetTheBundledDrawings) {
  QIcon::setThemeName("no-such-theme");
  for (const char* symbol :
       {"mic", "waveform.circle.fill", "hourglass", "exclamationmark.triangle"}) {
    const QIcon icon = systemSymbolIcon(symbol);
    EXPECT_TRUE(icon.name().isEmpty()) << symbol;
    // Drawing an SVG needs Qt's SVG icon engine to be installed.
    const QImage image = icon.pixmap(22, 22).toImage();
    ASSERT_FALSE(image.isNull()) << symbol;
    EXPECT_GT(qAlpha(image.pixel(11, 11)) + qAlpha(image.pixel(11, 5)), 0) << symbol;
  }
  EXPECT_TRUE(systemSymbolIcon("no.such.symbol").isNull());
}

TEST_F(IconThemeTest, TheDesktopThemeIsPreferred) {
  // Adwaita, the stock GNOME theme, has a freedesktop icon for every status.
  QIcon::setThemeName("Adwaita");
  const std::pair<const char*, const char*> expected[] = {
      {"mic", "audio-input-microphone-symbolic"},
      {"waveform.circle.fill", "media-record"},
      {"hourglass", "appointment-soon"},
      {"exclamationmark.triangle", "dialog-warning"},
  };
  for (const auto& [symbol, themeName] : expected) {
    EXPECT_EQ(systemSymbolIcon(symbol).name(), themeName) << symbol;
  }
}

}  // namespace
}  // namespace hushscribe
