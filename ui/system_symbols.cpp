#include "ui/system_symbols.h"

#include <QStringList>
#include <array>

namespace hushscribe {
namespace {

struct SymbolIcons {
  const char* symbol;
  // Icon theme names in order of preference.
  std::array<const char*, 3> themeNames;
};

constexpr std::array kSymbols = {
    SymbolIcons{"mic",
                {"audio-input-microphone", "audio-input-microphone-symbolic",
                 "microphone-sensitivity-high"}},
    SymbolIcons{"waveform.circle.fill", {"media-record", "media-record-symbolic", nullptr}},
    SymbolIcons{"hourglass", {"hourglass", "appointment-soon", "content-loading-symbolic"}},
    SymbolIcons{"exclamationmark.triangle", {"dialog-warning", "dialog-warning-symbolic", nullptr}},
};

}  // namespace

QIcon systemSymbolIcon(const QString& symbol) {
  for (const SymbolIcons& entry : kSymbols) {
    if (symbol != entry.symbol) continue;
    for (const char* name : entry.themeNames) {
      if (name != nullptr && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    }
    return QIcon(":/hushscribe/symbols/" + symbol + ".svg");
  }
  return {};
}

}  // namespace hushscribe
