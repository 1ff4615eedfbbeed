/*
 * Maps a symbol name to an icon through a fixed table. Each known name lists up to three
 * freedesktop theme names in order of preference, and the first one the current theme provides
 * wins. Names ending in -symbolic are tinted with the glyph colour, and other theme icons are used
 * as they are. A known name with no matching theme icon falls back to a bundled SVG resource named
 * after the symbol, while an unknown name gives a null QIcon.
 */
#include "ui/system_symbols.h"

#include <array>

#include "ui/tinted_icon.h"

namespace hushscribe {
namespace {

struct SymbolIcons {
  const char* symbol;
  // Icon theme names in order of preference; symbols no theme draws sensibly have none.
  std::array<const char*, 3> themeNames;
};

// Entries whose theme names are all null always use the bundled SVG.
constexpr std::array kSymbols = {
    SymbolIcons{"mic",
                {"audio-input-microphone", "audio-input-microphone-symbolic",
                 "microphone-sensitivity-high"}},
    SymbolIcons{"waveform.circle.fill", {"media-record", "media-record-symbolic", nullptr}},
    SymbolIcons{"hourglass", {"hourglass", "appointment-soon", "content-loading-symbolic"}},
    SymbolIcons{"exclamationmark.triangle", {"dialog-warning", "dialog-warning-symbolic", nullptr}},
    // The hotkey: a keyboard says more on Linux than a modifier key's glyph.
    SymbolIcons{"command", {"input-keyboard", "input-keyboard-symbolic", nullptr}},
    SymbolIcons{"waveform", {nullptr, nullptr, nullptr}},
    SymbolIcons{"globe",
                {"preferences-desktop-locale", "preferences-desktop-locale-symbolic", nullptr}},
    SymbolIcons{"doc.on.clipboard", {"edit-copy", "edit-copy-symbolic", nullptr}},
    SymbolIcons{"gearshape",
                {"preferences-system", "emblem-system-symbolic", "preferences-system-symbolic"}},
    SymbolIcons{"power", {"application-exit", "application-exit-symbolic", "system-shutdown"}},
    SymbolIcons{"checkmark", {"object-select", "object-select-symbolic", nullptr}},
    SymbolIcons{"checkmark.circle.fill", {"emblem-ok", "emblem-ok-symbolic", nullptr}},
    SymbolIcons{"xmark.circle", {"process-stop", "process-stop-symbolic", nullptr}},
    SymbolIcons{"safari", {"web-browser", "web-browser-symbolic", "internet-web-browser"}},
    SymbolIcons{"exclamationmark.bubble", {nullptr, nullptr, nullptr}},
    SymbolIcons{"sparkles", {nullptr, nullptr, nullptr}},
};

}  // namespace

QIcon systemSymbolIcon(const QString& symbol, std::optional<QColor> glyphColor) {
  for (const SymbolIcons& entry : kSymbols) {
    if (symbol != entry.symbol) continue;
    for (const char* name : entry.themeNames) {
      // A null slot is skipped just like a name the theme lacks, so a row may use fewer than three
      // names.
      if (name == nullptr || !QIcon::hasThemeIcon(name)) continue;
      // Symbolic icons are drawn for a light background; full-colour ones read on any.
      return QString(name).endsWith("-symbolic")
                 ? tintedSymbolicIcon(QIcon::fromTheme(name), glyphColor)
                 : QIcon::fromTheme(name);
    }
    // This is reached when no listed theme name exists. For "waveform", whose row is all null, the
    // path becomes :/hushscribe/symbols/waveform.svg.
    return tintedSvgIcon(":/hushscribe/symbols/" + symbol + ".svg", glyphColor);
  }
  return {};
}

}  // namespace hushscribe
