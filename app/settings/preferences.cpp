/*
 * Maps the Settings struct onto the preference store. Each setting has its own key: enum cases are
 * stored as their raw strings, booleans and dates as native values, and the hotkey binding as JSON
 * bytes. Reading checks each stored value's type and keeps the Settings default when the value is
 * missing, has another type or names no known case. The update-check date and the last known model
 * revision are read and written apart from Settings.
 */
#include "app/settings/preferences.h"

#include <QByteArray>
#include <QMetaType>

namespace hushscribe {
namespace {

// These key strings are what the settings file holds, so renaming one leaves a user's stored value
// for that setting unread.
constexpr const char* kModelChoice = "modelChoice";
constexpr const char* kLanguageMode = "languageMode";
constexpr const char* kAddTrailingSpace = "addTrailingSpace";
constexpr const char* kKeepTemporaryAudio = "keepTemporaryAudio";
constexpr const char* kHotkeyBinding = "hotkeyBinding";
constexpr const char* kTriggerMode = "triggerMode";
constexpr const char* kHudStyle = "hudStyle";
constexpr const char* kHudPosition = "hudPosition";
constexpr const char* kLastModelUpdateCheckDate = "lastModelUpdateCheckDate";
constexpr const char* kLastKnownParakeetModelSha = "lastKnownParakeetModelSha";

// Builds the string from the view's pointer and length, so the view needs no terminating null.
QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Sets `field` to the case a stored raw value names; no value, or one that names no case, leaves
// the default in place.
template <typename Enum>
void readCase(Enum& field, const std::optional<std::string>& raw,
              std::optional<Enum> (*fromRaw)(std::string_view)) {
  if (!raw) return;
  if (const auto value = fromRaw(*raw)) field = *value;
}

}  // namespace

std::optional<std::string> Preferences::string(const char* key) const {
  const QVariant value = store_.value(key);
  // Only a stored string counts; a value of any other type reads as absent.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

void Preferences::writeString(const char* key, std::string_view value) {
  store_.setValue(key, qstr(value));
}

Settings Preferences::read() const {
  Settings settings;
  readCase(settings.modelChoice, string(kModelChoice), fromRaw<ModelChoice>);
  // Unlike the enum settings, any stored string goes straight to LanguageMode::lookup rather than
  // through readCase.
  if (const auto id = string(kLanguageMode)) settings.languageMode = LanguageMode::lookup(*id);

  // The default until the key is first written; a written value is read as a boolean from then on.
  if (const QVariant v = store_.value(kAddTrailingSpace); v.isValid()) {
    settings.addTrailingSpace = v.toBool();
  }
  if (const QVariant v = store_.value(kKeepTemporaryAudio); v.isValid()) {
    settings.keepTemporaryAudio = v.toBool();
  }

  // Only byte data is decoded, and a binding that fromJson rejects leaves the default binding in
  // place.
  if (const QVariant v = store_.value(kHotkeyBinding); v.typeId() == QMetaType::QByteArray) {
    const QByteArray bytes = v.toByteArray();
    if (auto binding = HotkeyBinding::fromJson({bytes.constData(), size_t(bytes.size())})) {
      settings.hotkeyBinding = std::move(*binding);
    }
  }
  readCase(settings.triggerMode, string(kTriggerMode), fromRaw<TriggerMode>);
  readCase(settings.hudStyle, string(kHudStyle), fromRaw<HUDStyle>);
  readCase(settings.hudPosition, string(kHudPosition), fromRaw<HUDPosition>);
  return settings;
}

void Preferences::writeModelChoice(ModelChoice choice) {
  // Enum settings are written as their raw strings, the form that fromRaw reads back in read().
  writeString(kModelChoice, rawValue(choice));
}
void Preferences::writeLanguageMode(const LanguageMode& mode) {
  writeString(kLanguageMode, mode.id);
}
void Preferences::writeAddTrailingSpace(bool value) { store_.setValue(kAddTrailingSpace, value); }
void Preferences::writeKeepTemporaryAudio(bool value) {
  store_.setValue(kKeepTemporaryAudio, value);
}
void Preferences::writeHotkeyBinding(const HotkeyBinding& binding) {
  // Written as bytes because read() decodes the binding only from a QByteArray value.
  store_.setValue(kHotkeyBinding, QByteArray::fromStdString(binding.toJson()));
}
void Preferences::writeTriggerMode(TriggerMode mode) { writeString(kTriggerMode, rawValue(mode)); }
void Preferences::writeHudStyle(HUDStyle style) { writeString(kHudStyle, rawValue(style)); }
void Preferences::writeHudPosition(HUDPosition position) {
  writeString(kHudPosition, rawValue(position));
}

std::optional<QDateTime> Preferences::lastModelUpdateCheckDate() const {
  const QVariant v = store_.value(kLastModelUpdateCheckDate);
  if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
  const QDateTime date = v.toDateTime();
  // A stored date that is invalid also reads as absent.
  return date.isValid() ? std::optional(date) : std::nullopt;
}
void Preferences::writeLastModelUpdateCheckDate(const QDateTime& date) {
  // Converted to UTC before storing, so the stored moment does not depend on the local time zone.
  store_.setValue(kLastModelUpdateCheckDate, date.toUTC());
}
std::optional<std::string> Preferences::lastKnownParakeetModelSha() const {
  return string(kLastKnownParakeetModelSha);
}
void Preferences::writeLastKnownParakeetModelSha(const std::string& sha) {
  writeString(kLastKnownParakeetModelSha, sha);
}

}  // namespace hushscribe
