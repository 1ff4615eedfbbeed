#include "app/settings/preferences.h"

#include <QByteArray>
#include <QMetaType>

namespace hushscribe {
namespace {

constexpr const char* kModelChoice = "modelChoice";
constexpr const char* kLanguageMode = "languageMode";
constexpr const char* kAddTrailingSpace = "addTrailingSpace";
constexpr const char* kKeepTemporaryAudio = "keepTemporaryAudio";
constexpr const char* kHotkeyBinding = "hotkeyBinding";
constexpr const char* kTriggerMode = "triggerMode";
constexpr const char* kHUDStyle = "hudStyle";
constexpr const char* kHUDPosition = "hudPosition";
constexpr const char* kLastModelUpdateCheckDate = "lastModelUpdateCheckDate";
constexpr const char* kLastKnownParakeetModelSha = "lastKnownParakeetModelSha";

QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<std::string> Preferences::string(const char* key) const {
  const QVariant value = store_.value(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

void Preferences::writeString(const char* key, std::string_view value) {
  store_.setValue(key, qstr(value));
}

StoredSettings Preferences::read() const {
  StoredSettings settings;
  if (const auto raw = string(kModelChoice)) {
    settings.modelChoice = modelChoiceFromRaw(*raw).value_or(ModelChoice::parakeet);
  }
  settings.languageMode = LanguageMode::lookup(string(kLanguageMode).value_or("auto"));

  // True until the key is first written; a written value is read as a boolean from then on.
  if (const QVariant v = store_.value(kAddTrailingSpace); v.isValid()) {
    settings.addTrailingSpace = v.toBool();
  }
  settings.keepTemporaryAudio = store_.value(kKeepTemporaryAudio).toBool();

  if (const QVariant v = store_.value(kHotkeyBinding); v.typeId() == QMetaType::QByteArray) {
    const QByteArray bytes = v.toByteArray();
    settings.hotkeyBinding = HotkeyBinding::fromJson({bytes.constData(), size_t(bytes.size())})
                                 .value_or(HotkeyBinding::defaultBinding());
  }
  if (const auto raw = string(kTriggerMode); raw && *raw == rawValue(TriggerMode::pressToToggle)) {
    settings.triggerMode = TriggerMode::pressToToggle;
  }
  if (const auto raw = string(kHUDStyle)) {
    settings.hudStyle = hudStyleFromRaw(*raw).value_or(HUDStyle::compact);
  }
  if (const auto raw = string(kHUDPosition)) {
    settings.hudPosition = hudPositionFromRaw(*raw).value_or(HUDPosition::bottomLeft);
  }
  return settings;
}

void Preferences::writeModelChoice(ModelChoice choice) {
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
  store_.setValue(kHotkeyBinding, QByteArray::fromStdString(binding.toJson()));
}
void Preferences::writeTriggerMode(TriggerMode mode) { writeString(kTriggerMode, rawValue(mode)); }
void Preferences::writeHUDStyle(HUDStyle style) { writeString(kHUDStyle, rawValue(style)); }
void Preferences::writeHUDPosition(HUDPosition position) {
  writeString(kHUDPosition, rawValue(position));
}

std::optional<QDateTime> Preferences::lastModelUpdateCheckDate() const {
  const QVariant v = store_.value(kLastModelUpdateCheckDate);
  if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
  const QDateTime date = v.toDateTime();
  return date.isValid() ? std::optional(date) : std::nullopt;
}
void Preferences::writeLastModelUpdateCheckDate(const QDateTime& date) {
  store_.setValue(kLastModelUpdateCheckDate, date.toUTC());
}
std::optional<std::string> Preferences::lastKnownParakeetModelSha() const {
  return string(kLastKnownParakeetModelSha);
}
void Preferences::writeLastKnownParakeetModelSha(const std::string& sha) {
  writeString(kLastKnownParakeetModelSha, sha);
}

}  // namespace hushscribe
