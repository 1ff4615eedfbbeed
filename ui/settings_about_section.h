#pragma once

#include <QGroupBox>
#include <optional>
#include <string>

#include "ui/updater_controls.h"

namespace hushscribe {

// Where the About section's links lead.
inline constexpr const char* kWebsiteUrl = "https://hushscribe.app";
inline constexpr const char* kFeedbackFormUrl = "https://hushscribe.app/feedback";

// The version the build gives the program; either part may be absent or empty.
struct AppVersion {
  std::optional<std::string> shortVersion;
  std::optional<std::string> build;
};

// "1.2 (34)" with both parts, the one part alone, or "Unknown".
std::string versionText(const AppVersion& version);

// The "About" section of the settings form: name, tagline, version, the update controls (off in
// development mode) and the links to the web site and the feedback form.
class SettingsAboutSection : public QGroupBox {
  Q_OBJECT

 public:
  SettingsAboutSection(UpdaterControls& updater, const AppVersion& version, bool developmentMode,
                       QWidget* parent = nullptr);
};

}  // namespace hushscribe
