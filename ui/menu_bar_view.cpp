/*
 * Builds the tray's drop-down panel from an AppViewModel. The constructor lays out the header, the
 * status detail, three chips, the model buttons, the transcript section and a bottom row, keeping
 * pointers to the widgets it later updates. Each change signal of the model is routed to one show
 * method, which rereads the model and updates its widgets. The constructor calls every show method
 * once, so the panel starts in step with the model. Settings and quit go through the two callbacks
 * given at construction; the other buttons call the model directly.
 */
#include "ui/menu_bar_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/activity_spinner.h"
#include "ui/line_limited_label.h"
#include "ui/symbol_chip.h"
#include "ui/system_symbols.h"
#include "ui/text_styles.h"

namespace hushscribe {
namespace {

constexpr int kMargin = 16;
constexpr int kRowSpacing = 12;
constexpr int kHeaderSpacing = 4;
constexpr int kChipSpacing = 8;
constexpr int kTranscriptSpacing = 6;
constexpr int kTranscriptLines = 3;
constexpr int kBottomButtonSize = 24;
constexpr int kBottomIconSize = 16;
constexpr int kBrandIconSize = 12;
constexpr int kBrandSpacing = 4;
constexpr double kDividerOpacity = 0.15;

// Model strings are read as UTF-8.
QString text(const std::string& value) { return QString::fromStdString(value); }
// A string_view need not end in a null, so its size is passed along with its data.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QLabel* styledLabel(const QString& content, TextStyle style, ForegroundLevel level,
                    QFont::Weight weight) {
  auto* label = new QLabel(content);
  applyTextStyle(*label, style, level);
  QFont font = label->font();
  font.setWeight(weight);
  label->setFont(font);
  return label;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  QPalette palette = line->palette();
  // Primary text colour at 15 % opacity, set as WindowText, the colour a plain line frame paints
  // with.
  QColor color = foregroundColor(palette, ForegroundLevel::primary);
  color.setAlphaF(float(kDividerOpacity));
  palette.setColor(QPalette::WindowText, color);
  line->setPalette(palette);
  return line;
}

// A borderless square button with a symbol in the secondary colour, named for the screen reader.
QToolButton* symbolButton(const QString& symbol, const QString& name) {
  auto* button = new QToolButton;
  button->setAutoRaise(true);
  button->setFixedSize(kBottomButtonSize, kBottomButtonSize);
  button->setIconSize(QSize(kBottomIconSize, kBottomIconSize));
  button->setIcon(
      systemSymbolIcon(symbol, foregroundColor(button->palette(), ForegroundLevel::secondary)));
  button->setToolTip(name);
  button->setAccessibleName(name);
  // Strong focus lets the buttons be reached both by Tab and by a click.
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// The bordered button that stands out as the one to press, in the desktop's accent colour.
void makeProminent(QPushButton& button) {
  // The highlight colour becomes the button colour, and the highlighted-text colour becomes its
  // label colour.
  button.setDefault(true);
  QPalette palette = button.palette();
  palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
  button.setPalette(palette);
}

}  // namespace

MenuBarView::MenuBarView(AppViewModel& model, std::function<void()> openSettings,
                         std::function<void()> quit, QWidget* parent)
    : QWidget(parent),
      model_(model),
      openSettings_(std::move(openSettings)),
      quit_(std::move(quit)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kRowSpacing);

  column->addLayout(makeHeader());

  // Starts empty; showDetail fills it and hides it when the model has no detail.
  detailLabel_ = styledLabel({}, TextStyle::caption, ForegroundLevel::secondary, QFont::Normal);
  detailLabel_->setWordWrap(true);
  column->addWidget(detailLabel_);

  column->addLayout(makeChips());

  prepareButton_ = new QPushButton("Prepare model");
  makeProminent(*prepareButton_);
  connect(prepareButton_, &QPushButton::clicked, this, [this] { model_.prepareSelectedModel(); });
  column->addWidget(prepareButton_, 0, Qt::AlignLeft);

  // Shown whenever the model reports an update, whether or not the model is ready.
  updateButton_ = new QPushButton("Model update available - Download");
  connect(updateButton_, &QPushButton::clicked, this, [this] { model_.downloadModelUpdate(); });
  column->addWidget(updateButton_, 0, Qt::AlignLeft);

  // The section carries its own top divider, so hiding it leaves a single divider above the bottom
  // row.
  column->addWidget(makeTranscriptSection());
  column->addWidget(divider());
  column->addLayout(makeBottomRow());

  // The show methods read the widgets built above, so they run only once the layout is complete.
  connectModel();
  showStatus();
  showDetail();
  showHotkey();
  showModel();
  showLanguage();
  showModelOffers();
  showTranscript();
}

QLayout* MenuBarView::makeHeader() {
  auto* titles = new QVBoxLayout;
  titles->setSpacing(kHeaderSpacing);
  titles->addWidget(
      styledLabel("Hushscribe", TextStyle::headline, ForegroundLevel::primary, QFont::DemiBold));
  statusLabel_ = styledLabel({}, TextStyle::subheadline, ForegroundLevel::primary, QFont::Medium);
  statusLabel_->setWordWrap(true);
  titles->addWidget(statusLabel_);

  auto* header = new QHBoxLayout;
  // Stretch 1 gives the titles all the spare width, leaving the spinner at its own size in the top
  // corner.
  header->addLayout(titles, 1);
  spinner_ = new ActivitySpinner;
  header->addWidget(spinner_, 0, Qt::AlignTop);
  return header;
}

QLayout* MenuBarView::makeChips() {
  auto* chips = new QHBoxLayout;
  chips->setSpacing(kChipSpacing);
  hotkeyChip_ = new SymbolChip("command");
  modelChip_ = new SymbolChip("waveform");
  languageChip_ = new SymbolChip("globe");
  // The chips' texts are filled later by showHotkey, showModel and showLanguage.
  for (SymbolChip* chip : {hotkeyChip_, modelChip_, languageChip_}) {
    chips->addWidget(chip, 0, Qt::AlignVCenter);
  }
  // The trailing stretch keeps the chips packed at the left.
  chips->addStretch();
  return chips;
}

QWidget* MenuBarView::makeTranscriptSection() {
  transcriptSection_ = new QWidget;
  auto* section = new QVBoxLayout(transcriptSection_);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(kRowSpacing);
  section->addWidget(divider());

  auto* column = new QVBoxLayout;
  column->setSpacing(kTranscriptSpacing);
  column->addWidget(styledLabel("Latest transcript", TextStyle::caption, ForegroundLevel::secondary,
                                QFont::DemiBold));
  // Shows three lines at most; the full transcript stays in the label's tooltip and accessible
  // name.
  transcriptLabel_ = new LineLimitedLabel(kTranscriptLines);
  applyTextStyle(*transcriptLabel_, TextStyle::callout);
  column->addWidget(transcriptLabel_);
  copyButton_ = new QPushButton("Copy transcript");
  copyButton_->setIcon(
      systemSymbolIcon("doc.on.clipboard", copyButton_->palette().color(QPalette::ButtonText)));
  connect(copyButton_, &QPushButton::clicked, this, [this] { model_.copyLatestTranscript(); });
  column->addWidget(copyButton_, 0, Qt::AlignLeft);
  section->addLayout(column);
  return transcriptSection_;
}

QLayout* MenuBarView::makeBottomRow() {
  auto* row = new QHBoxLayout;
  settingsButton_ = symbolButton("gearshape", "Settings");
  // openSettings must hold a function, since calling an empty std::function throws
  // std::bad_function_call; the same holds for quit.
  connect(settingsButton_, &QToolButton::clicked, this, [this] { openSettings_(); });
  row->addWidget(settingsButton_, 0, Qt::AlignVCenter);
  row->addStretch();

  auto* brandIcon = new QLabel;
  const QColor tertiary = foregroundColor(brandIcon->palette(), ForegroundLevel::tertiary);
  brandIcon->setPixmap(
      systemSymbolIcon("mic", tertiary).pixmap(QSize(kBrandIconSize, kBrandIconSize)));
  row->addWidget(brandIcon, 0, Qt::AlignVCenter);
  row->addSpacing(kBrandSpacing);
  row->addWidget(
      styledLabel("Hushscribe", TextStyle::caption, ForegroundLevel::tertiary, QFont::Medium), 0,
      Qt::AlignVCenter);
  // Equal stretches on both sides centre the brand between the two same-sized buttons.
  row->addStretch();

  quitButton_ = symbolButton("power", "Quit Hushscribe");
  connect(quitButton_, &QToolButton::clicked, this, [this] { quit_(); });
  row->addWidget(quitButton_, 0, Qt::AlignVCenter);
  return row;
}

void MenuBarView::connectModel() {
  connect(&model_, &AppViewModel::statusChanged, this, &MenuBarView::showStatus);
  connect(&model_, &AppViewModel::statusDetailChanged, this, &MenuBarView::showDetail);
  connect(&model_, &AppViewModel::selectedHotkeyChanged, this, &MenuBarView::showHotkey);
  connect(&model_, &AppViewModel::selectedModelChanged, this, &MenuBarView::showModel);
  connect(&model_, &AppViewModel::selectedLanguageModeChanged, this, &MenuBarView::showLanguage);
  // Readiness, preparation and update availability all feed showModelOffers, which recomputes both
  // buttons from the model each time.
  connect(&model_, &AppViewModel::isSelectedModelReadyChanged, this, &MenuBarView::showModelOffers);
  connect(&model_, &AppViewModel::isPreparingSelectedModelChanged, this,
          &MenuBarView::showModelOffers);
  connect(&model_, &AppViewModel::modelUpdateAvailableChanged, this, &MenuBarView::showModelOffers);
  connect(&model_, &AppViewModel::lastTranscriptChanged, this, &MenuBarView::showTranscript);
}

void MenuBarView::showStatus() {
  statusLabel_->setText(text(model_.status().text));
  // The spinner shows only while the status is working.
  spinner_->setVisible(model_.status().kind == AppStatus::Case::working);
}

void MenuBarView::showDetail() {
  detailLabel_->setText(text(model_.statusDetail()));
  // Hiding an empty label keeps the column's spacing from leaving a gap.
  detailLabel_->setVisible(!model_.statusDetail().empty());
}

void MenuBarView::showHotkey() { hotkeyChip_->setText(text(model_.selectedHotkey().displayLabel)); }

void MenuBarView::showModel() { modelChip_->setText(text(displayName(model_.selectedModel()))); }

void MenuBarView::showLanguage() {
  languageChip_->setText(text(model_.selectedLanguageMode().title));
}

void MenuBarView::showModelOffers() {
  // Hidden when the model is ready and while it is being prepared; only a model that is neither
  // ready nor being prepared shows the button.
  prepareButton_->setVisible(!model_.isSelectedModelReady() && !model_.isPreparingSelectedModel());
  updateButton_->setVisible(model_.modelUpdateAvailable());
}

void MenuBarView::showTranscript() {
  transcriptLabel_->setText(text(model_.lastTranscript()));
  // With no transcript yet, the whole section, its divider included, is hidden.
  transcriptSection_->setVisible(!model_.lastTranscript().empty());
}

}  // namespace hushscribe
