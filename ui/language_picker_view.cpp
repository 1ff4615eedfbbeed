/*
 * Filters the language catalogue with a case-insensitive substring search and shows the matches in
 * a modal dialog, one custom row widget per entry. Each edit of the search field rebuilds shown_
 * and the list together, so list row i always stands for shown_[i]. The key filter on the field
 * moves the current row and picks it, and a click picks the clicked row. Picking hands a copy of
 * the entry to the handler and then accepts, which deletes the dialog.
 */
#include "ui/language_picker_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/settings_form.h"
#include "ui/text_styles.h"

namespace hushscribe {
namespace {

bool contains(const std::string& haystack, const QString& needle) {
  // Only the haystack is lower-cased here; callers pass a needle that is already lower-case.
  return QString::fromStdString(haystack).toLower().contains(needle);
}

bool matches(const LanguageMode& language, const QString& needle) {
  return contains(language.title, needle) || contains(language.id, needle) ||
         std::ranges::any_of(language.keywords, [&needle](const std::string& keyword) {
           return contains(keyword, needle);
         });
}

// The line below the title: the Whisper code, or what Auto does.
QString codeLine(const LanguageMode& language) {
  return language.whisperCode ? QString::fromStdString(*language.whisperCode).toUpper()
                              : QStringLiteral("Detect automatically");
}

constexpr int kCheckmarkSize = 16;

}  // namespace

std::vector<LanguageMode> filterLanguages(const std::vector<LanguageMode>& catalogue,
                                          const QString& query) {
  // A blank query returns a copy of the whole catalogue. Otherwise the needle keeps its spaces.
  if (query.trimmed().isEmpty()) return catalogue;
  const QString needle = query.toLower();
  std::vector<LanguageMode> kept;
  std::ranges::copy_if(
      catalogue, std::back_inserter(kept),
      [&needle](const LanguageMode& language) { return matches(language, needle); });
  return kept;
}

LanguagePickerView::LanguagePickerView(LanguageMode selection, SelectHandler onSelect,
                                       QWidget* parent)
    : QDialog(parent),
      selection_(std::move(selection)),
      onSelect_(std::move(onSelect)),
      searchField_(new QLineEdit),
      list_(new QListWidget) {
  setWindowTitle("Choose Language");
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  auto* title = new QLabel("Choose Language");
  applyTextStyle(*title, TextStyle::headline);
  searchField_->setPlaceholderText("Search by language or code");
  searchField_->setAccessibleName("Search by language or code");
  searchField_->setClearButtonEnabled(true);
  searchField_->installEventFilter(this);
  // The keyboard stays in the search field: Up and Down there move through the list.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setAccessibleName("Languages");
  list_->setUniformItemSizes(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title);
  layout->addWidget(searchField_);
  layout->addWidget(list_);

  // Every keystroke rebuilds all rows from scratch.
  connect(searchField_, &QLineEdit::textChanged, this, &LanguagePickerView::showMatches);
  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { pick(list_->row(item)); });
  showMatches();
}

void LanguagePickerView::showMatches() {
  // shown_ is refilled before the rows are added, so addRow, pick and the list agree on the order.
  shown_ = filterLanguages(LanguageMode::catalogue(), searchField_->text());
  list_->clear();
  for (const auto& language : shown_) addRow(language);
  const auto selected = std::ranges::find(shown_, selection_);
  // When the selection is filtered out, the first row becomes current instead.
  list_->setCurrentRow(selected != shown_.end() ? static_cast<int>(selected - shown_.begin()) : 0);
}

void LanguagePickerView::addRow(const LanguageMode& language) {
  const bool isSelected = language == selection_;
  auto* row = new QWidget;
  auto* title = new QLabel(QString::fromStdString(language.title));
  auto* code = new QLabel(codeLine(language));
  applyTextStyle(*code, TextStyle::caption, ForegroundLevel::secondary);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(title);
  column->addWidget(code);
  auto* layout = new QHBoxLayout(row);
  layout->addLayout(column);
  layout->addStretch();
  if (isSelected) {
    auto* checkmark = new QLabel;
    checkmark->setObjectName("checkmark");
    checkmark->setAccessibleName("Selected");
    checkmark->setPixmap(
        tintedSymbol("checkmark", palette().color(QPalette::Highlight), kCheckmarkSize));
    layout->addWidget(checkmark);
  }

  auto* item = new QListWidgetItem(list_);
  // Screen readers hear the title, the code line and, on the chosen row only, ", selected".
  item->setData(Qt::AccessibleTextRole,
                title->text() + ", " + code->text() +
                    (isSelected ? QStringLiteral(", selected") : QString()));
  // The item widget does not size its item, so the row's size hint is copied onto the item.
  item->setSizeHint(row->sizeHint());
  list_->setItemWidget(item, row);
}

void LanguagePickerView::pick(int row) {
  // Also covers row −1, which currentRow reports when no row is current.
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  // A copy: the handler may change what the list shows.
  const LanguageMode picked = shown_[static_cast<std::size_t>(row)];
  if (onSelect_) onSelect_(picked);
  // Accepting closes the dialog, and WA_DeleteOnClose then schedules its deletion.
  accept();
}

bool LanguagePickerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != searchField_ || event->type() != QEvent::KeyPress) {
    return QDialog::eventFilter(watched, event);
  }
  const int key = static_cast<QKeyEvent*>(event)->key();
  const int rows = list_->count();
  switch (key) {
    case Qt::Key_Up:
      // From row −1, Up lands on row 0; at the top it stays put. Returning true keeps the field
      // from seeing the key.
      if (rows > 0) list_->setCurrentRow(std::max(0, list_->currentRow() - 1));
      return true;
    case Qt::Key_Down:
      // Down stops at the last row, so from −1 it goes to row 0.
      if (rows > 0) list_->setCurrentRow(std::min(rows - 1, list_->currentRow() + 1));
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      pick(list_->currentRow());
      return true;
    default:
      // Typing and all other keys reach the field as usual.
      return QDialog::eventFilter(watched, event);
  }
}

}  // namespace hushscribe
