#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/login_item_service.h"

namespace hushscribe {

class LoginItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Launch at login through the XDG autostart file "hushscribe.desktop": session managers start
// every application with a visible entry in the user's autostart folder when the user logs in.
class XdgAutostartLoginItems final : public LoginItemService {
 public:
  // `unavailableReason`, when not empty, says why no entry may be written for `executable`.
  XdgAutostartLoginItems(std::filesystem::path autostartFolder, std::filesystem::path executable,
                         std::string unavailableReason = {});

  // Enabled when the entry exists and neither hides itself nor was switched off in the GNOME
  // session settings, which is what session managers honour.
  bool isEnabled() override;
  // Writes the entry (atomically) or removes it; throws LoginItemError when that fails or no entry
  // may be written.
  void setEnabled(bool enabled) override;
  std::string unavailableReason() const override { return unavailableReason_; }

  const std::filesystem::path& entryFile() const { return entryFile_; }

 private:
  std::filesystem::path autostartFolder_;
  std::filesystem::path entryFile_;
  std::filesystem::path executable_;
  std::string unavailableReason_;
};

// The Exec= value that starts `executable` with no arguments, quoted and escaped as desktop
// entries require. Throws LoginItemError for a path a desktop entry cannot express.
std::string desktopEntryExec(const std::filesystem::path& executable);

// Why an entry starting `executable` would not last: a program inside the build tree it was built
// in moves or disappears with that tree, so only an installed program is registered. Empty when
// `executable` lies outside `buildTree`.
std::string buildTreeReason(const std::filesystem::path& executable,
                            const std::filesystem::path& buildTree);

// The user's autostart folder ($XDG_CONFIG_HOME/autostart, default ~/.config/autostart) and the
// running program as the command to start; unavailable while it runs from its build tree.
std::unique_ptr<LoginItemService> makeXdgAutostartLoginItems();

}  // namespace hushscribe
