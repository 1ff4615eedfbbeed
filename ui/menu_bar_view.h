#pragma once

#include <QWidget>
#include <functional>

#include "ui/app_view_model.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace hushscribe {

class ActivitySpinner;
class LineLimitedLabel;
class SymbolChip;

// The content of the drop-down window: the status, the hotkey, model and language, the offers to
// prepare the model or download its update, the latest transcript with a copy button, and the ways
// to the settings and out of the application. It keeps nothing of its own: each row is redrawn
// from the model when the model signals the field it shows, and a hidden row takes no space.
class MenuBarView : public QWidget {
  Q_OBJECT

 public:
  MenuBarView(AppViewModel& model, std::function<void()> openSettings, std::function<void()> quit,
              QWidget* parent = nullptr);

  QLabel& statusLabel() const { return *statusLabel_; }
  QLabel& detailLabel() const { return *detailLabel_; }
  ActivitySpinner& spinner() const { return *spinner_; }
  SymbolChip& hotkeyChip() const { return *hotkeyChip_; }
  SymbolChip& modelChip() const { return *modelChip_; }
  SymbolChip& languageChip() const { return *languageChip_; }
  QPushButton& prepareButton() const { return *prepareButton_; }
  QPushButton& updateButton() const { return *updateButton_; }
  QWidget& transcriptSection() const { return *transcriptSection_; }
  LineLimitedLabel& transcriptLabel() const { return *transcriptLabel_; }
  QPushButton& copyButton() const { return *copyButton_; }
  QToolButton& settingsButton() const { return *settingsButton_; }
  QToolButton& quitButton() const { return *quitButton_; }

 private:
  QLayout* makeHeader();
  QLayout* makeChips();
  QWidget* makeTranscriptSection();
  QLayout* makeBottomRow();
  void connectModel();

  void showStatus();
  void showDetail();
  void showHotkey();
  void showModel();
  void showLanguage();
  void showModelOffers();
  void showTranscript();

  AppViewModel& model_;
  std::function<void()> openSettings_;
  std::function<void()> quit_;

  QLabel* statusLabel_ = nullptr;
  ActivitySpinner* spinner_ = nullptr;
  QLabel* detailLabel_ = nullptr;
  SymbolChip* hotkeyChip_ = nullptr;
  SymbolChip* modelChip_ = nullptr;
  SymbolChip* languageChip_ = nullptr;
  QPushButton* prepareButton_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QWidget* transcriptSection_ = nullptr;
  LineLimitedLabel* transcriptLabel_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  QToolButton* quitButton_ = nullptr;
};

}  // namespace hushscribe
