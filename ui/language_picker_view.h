#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "transcription/language_mode.h"

class QLineEdit;
class QListWidget;

namespace hushscribe {

// The catalogue entries whose title, id or one of whose keywords contains the lower-cased query,
// in catalogue order; the whole catalogue when the query is only white space. The query is not
// trimmed for matching ("␣en" needs a space before "en"), and the Whisper code is not searched.
std::vector<LanguageMode> filterLanguages(const std::vector<LanguageMode>& catalogue,
                                          const QString& query);

// The searchable list the transcription language is chosen from, shown as a sheet over the
// settings window. Typing goes to the search field, Up and Down move through the list, Enter or a
// click picks the entry: `onSelect` receives it and the sheet closes. Escape closes it without a
// change. It deletes itself when closed.
class LanguagePickerView : public QDialog {
  Q_OBJECT

 public:
  using SelectHandler = std::function<void(const LanguageMode&)>;

  static constexpr int kMinimumWidth = 420;
  static constexpr int kMinimumHeight = 520;

  LanguagePickerView(LanguageMode selection, SelectHandler onSelect, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return searchField_; }
  QListWidget* list() const { return list_; }
  // The entries the list shows, row by row.
  const std::vector<LanguageMode>& shownLanguages() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showMatches();
  void addRow(const LanguageMode& language);
  void pick(int row);

  LanguageMode selection_;
  SelectHandler onSelect_;
  QLineEdit* searchField_;
  QListWidget* list_;
  std::vector<LanguageMode> shown_;
};

}  // namespace hushscribe
