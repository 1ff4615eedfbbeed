/*
 * Builds the About group of the settings form: the program's name and tagline, a selectable
 * version line made by versionText, a column with the automatic-update toggle and a check button
 * bound to UpdaterControls, and a row of buttons that open web pages. The helpers in the anonymous
 * namespace return widgets without a parent, and the constructor's layouts adopt them, so the
 * group box ends up owning all of them. The update column's lambdas hold the updater by reference
 * and stay connected for as long as the column exists, so the updater must outlive the section.
 */
#include "ui/settings_about_section.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/settings_form.h"
#include "ui/system_symbols.h"
#include "ui/window_content.h"

namespace hushscribe {
namespace {

// An empty string counts as absent, so a build that supplies "" for a part gets the same fallback
// as one that supplies nothing.
bool isPresent(const std::optional<std::string>& part) { return part && !part->empty(); }

// Only the pointer to the URL text is captured, so that text must live as long as the button; the
// constants passed below do. The button is the context of the connection, so the connection ends
// with it.
QPushButton* newLinkButton(const QString& text, const QString& symbol, const char* url) {
  auto* button = new QPushButton(systemSymbolIcon(symbol), text);
  button->setAccessibleName(text);
  QObject::connect(button, &QPushButton::clicked, button,
                   [url] { QDesktopServices::openUrl(QUrl(url)); });
  return button;
}

// The automatic-check toggle and the check button; in development mode disabled and captioned.
QWidget* newUpdateColumn(UpdaterControls& updater, bool developmentMode) {
  auto* column = new QWidget;
  column->setObjectName("updateColumn");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(newBoundToggle("Check for updates automatically", updater,
                                   &UpdaterControls::automaticallyChecksForUpdates,
                                   &UpdaterControls::setAutomaticallyChecksForUpdates,
                                   &UpdaterControls::automaticallyChecksForUpdatesChanged));

  auto* check = new QPushButton("Check for Updates…");
  check->setObjectName("checkForUpdatesButton");
  check->setAccessibleName(check->text());
  // Runs once now and again on every canCheckForUpdatesChanged, so the button's enabled state
  // always follows the updater.
  const auto showAvailability = [check, &updater] {
    check->setEnabled(updater.canCheckForUpdates());
  };
  showAvailability();
  QObject::connect(&updater, &UpdaterControls::canCheckForUpdatesChanged, check, showAvailability);
  QObject::connect(check, &QPushButton::clicked, check, [check, &updater] {
    // Raises the top-level window that holds the button before the updater starts its check.
    showInFront(*check->window());
    updater.checkForUpdates();
  });
  layout->addWidget(check, 0, Qt::AlignLeft);

  // Disabling the column disables the toggle and the button together; because a child of a
  // disabled widget stays disabled, showAvailability enabling the button later does not make it
  // usable.
  if (developmentMode) {
    layout->addWidget(newExplanation("Off in the Dev build."));
    column->setEnabled(false);
  }
  return column;
}

}  // namespace

// For example, shortVersion "1.2" and build "34" give "1.2 (34)"; shortVersion "" with build "34"
// gives "34"; both absent or empty give "Unknown".
std::string versionText(const AppVersion& version) {
  const bool hasShort = isPresent(version.shortVersion);
  const bool hasBuild = isPresent(version.build);
  if (hasShort && hasBuild) return *version.shortVersion + " (" + *version.build + ")";
  if (hasShort) return *version.shortVersion;
  if (hasBuild) return *version.build;
  return "Unknown";
}

SettingsAboutSection::SettingsAboutSection(UpdaterControls& updater, const AppVersion& version,
                                           bool developmentMode, QWidget* parent)
    : QGroupBox("About", parent) {
  setAccessibleName("About");
  auto* name = new QLabel("Hushscribe");
  applyTextStyle(*name, TextStyle::headline);
  auto* identity = new QVBoxLayout;
  identity->setSpacing(4);
  identity->addWidget(name);
  identity->addWidget(new QLabel("Private local dictation for Linux."));

  auto* versionValue = new QLabel(QString::fromStdString(versionText(version)));
  versionValue->setObjectName("versionText");
  // Selectable so the version can be copied with the mouse, but not edited.
  versionValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* versionRow = new QFormLayout;
  versionRow->addRow("Version", versionValue);

  auto* links = new QHBoxLayout;
  links->setSpacing(8);
  links->addStretch();
  links->addWidget(newLinkButton("Website", "safari", kWebsiteUrl));
  // "Report bug" and "Request feature" both lead to kFeedbackFormUrl.
  links->addWidget(newLinkButton("Report bug", "exclamationmark.bubble", kFeedbackFormUrl));
  links->addWidget(newLinkButton("Request feature", "sparkles", kFeedbackFormUrl));
  links->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(identity);
  layout->addLayout(versionRow);
  layout->addWidget(newUpdateColumn(updater, developmentMode));
  layout->addLayout(links);
}

}  // namespace hushscribe
