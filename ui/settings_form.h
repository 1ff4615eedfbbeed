#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QSignalBlocker>
#include <QString>
#include <iterator>
#include <string_view>

#include "ui/text_styles.h"

namespace hushscribe {

// The building blocks of the settings form. A bound control writes its model field as soon as the
// user changes it, and follows the field's change signal without writing it back.

// A titled group of the form.
QGroupBox* newSettingsSection(const QString& title);

// A wrapped text; by default an explanation: caption style, secondary colour.
QLabel* newExplanation(const QString& text, TextStyle style = TextStyle::caption,
                       ForegroundLevel level = ForegroundLevel::secondary);

// The symbol drawn in one colour at `size` pixels, or a null pixmap when the symbol has no icon.
QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size);

inline QString qstringOf(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename Model>
QCheckBox* newBoundToggle(const QString& text, Model& model, bool (Model::*get)() const,
                          void (Model::*set)(bool), void (Model::*changed)()) {
  auto* toggle = new QCheckBox(text);
  toggle->setAccessibleName(text);
  toggle->setChecked((model.*get)());
  QObject::connect(toggle, &QCheckBox::toggled, toggle,
                   [&model, set](bool checked) { (model.*set)(checked); });
  QObject::connect(&model, changed, toggle, [toggle, &model, get] {
    const QSignalBlocker quiet(toggle);
    toggle->setChecked((model.*get)());
  });
  return toggle;
}

// A picker with one option per case of the enumeration, in the order of its list of all cases,
// each shown by its title.
template <typename Model, typename Enum>
QComboBox* newBoundPicker(const QString& name, Model& model, Enum (Model::*get)() const,
                          void (Model::*set)(Enum), void (Model::*changed)()) {
  auto* picker = new QComboBox;
  picker->setAccessibleName(name);
  for (const auto& entry : casesOf(Enum{})) picker->addItem(qstringOf(entry.title));
  const auto show = [picker, &model, get] {
    const QSignalBlocker quiet(picker);
    const Enum value = (model.*get)();
    const auto& cases = casesOf(Enum{});
    for (auto entry = std::begin(cases); entry != std::end(cases); ++entry) {
      if (entry->value == value) {
        picker->setCurrentIndex(static_cast<int>(entry - std::begin(cases)));
      }
    }
  };
  show();
  QObject::connect(picker, &QComboBox::currentIndexChanged, picker, [&model, set](int i) {
    const auto& cases = casesOf(Enum{});
    if (i >= 0 && i < static_cast<int>(std::size(cases))) (model.*set)(cases[i].value);
  });
  QObject::connect(&model, changed, picker, show);
  return picker;
}

}  // namespace hushscribe
