// The main window's layout: setupUI builds every panel once, from the constructor. The builders
// of the other control families (reset menu, undo and redo, tools, zoom, compute group, second
// view row, navigator) add their widgets at the places marked below; until they exist their
// members stay null and their places stay empty.
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "image_view.h"
#include "my_main_window.h"
#include "nav_view.h"
#include "zo_slider.h"
#include "zo_trace.h"

namespace {

// A style-sheet resource, read whole as Latin-1 text each time it is applied.
QString styleSheetResource(const QString& path) {
  // Returns an empty string when the resource cannot be opened; callers then apply an empty sheet.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromLatin1(file.readAll());
}

QFont pixelFont(int pixelSize, bool bold) {
  // Only the family comes from the application font; every other attribute is the QFont default.
  QFont font(QApplication::font().family());
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// A command-bar button: command font, 100 x 32, the OK button's sheet.
QToolButton* commandButton(QWidget* parent, const QString& text, const QString& tip,
                           const QFont& font, const QString& sheet) {
  auto* button = new QToolButton(parent);
  button->setFont(font);
  button->setText(text);
  button->setToolTip(tip);
  button->setFixedSize(100, 32);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Every command button receives the same sheet string, read once by setupUI.
  button->setStyleSheet(sheet);
  return button;
}

// An icon showing `normal` when idle and `active` under the pointer and when checked, so that
// the button's picture follows its state over the style sheet's.
QIcon stateIcon(const QString& normal, const QString& active) {
  QIcon icon(normal);
  // Only the idle state (Normal mode, Off) shows normal. Hover (Active, Off), checked (Normal, On)
  // and checked under the pointer (Active, On) all show active.
  icon.addFile(active, QSize(), QIcon::Active, QIcon::Off);
  icon.addFile(active, QSize(), QIcon::Normal, QIcon::On);
  icon.addFile(active, QSize(), QIcon::Active, QIcon::On);
  return icon;
}

QFrame* panelFrame(QWidget* parent, const QString& sheet) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::StyledPanel);
  // An empty sheet leaves the frame unstyled, which is how leftPanel gets an id-scoped sheet
  // instead.
  if (!sheet.isEmpty()) frame->setStyleSheet(sheet);
  return frame;
}

}  // namespace

// Order matters here. createResetMenu must run before its menu is attached, the tool builders
// before toolGroup, createZoomButtons before the tool row is sized, createComputeGroup before its
// widgets are added, and createPreview2Buttons before secondViewLayout is placed. Only panes[0] is
// placed in the preview grid.
void MyMainWindow::setupUI(QImage* viewImage, QImage* inputImage) {
  // Traces only when the global tracer exists.
  if (gZoTrace_p) gZoTrace_p->put("ZQ-MainWindow::setupUI()", QStringLiteral("begin"));
  // Read once and shared by all four command buttons.
  const QString okSheet = styleSheetResource(QStringLiteral(":/qss/okButton.qss"));
  const QFont commandFont = pixelFont(12, true);

  centralWidget = new QWidget(this);
  panes[0] = new ImageView(viewImage, centralWidget);
  panes[0]->setWhatsThis(
      tr("The Preview area displays the original and processed preview of the image. The view "
         "tabs offer multiple ways to view your image in the Preview area."));
  navView = new NavView(inputImage, centralWidget);
  navView->setWhatsThis(
      tr("The Preview Navigator displays the region of the preview currently being focused on, "
         "and it is used to pan the preview image by moving the red navigation rectangle."));

  // Command-bar buttons.
  okButton = commandButton(centralWidget, tr("OK"),
                           tr("(Ctrl-Enter) Close Quarn plug-in and apply the result."),
                           commandFont, okSheet);
  okButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
  cancelButton = commandButton(centralWidget, tr("CANCEL"),
                               tr("(Esc) Cancel Quarn plug-in and do not save changes."),
                               commandFont, okSheet);
  cancelButton->setShortcut(QKeySequence(QStringLiteral("Esc")));
  menuButton = commandButton(centralWidget, tr("MENU") + QStringLiteral("..."),
                             tr("More options"), commandFont, okSheet);
  menuButton->setShortcut(QKeySequence(QStringLiteral("O")));
  // InstantPopup opens the button's menu on press instead of triggering a click; no menu is
  // attached to this button here.
  menuButton->setPopupMode(QToolButton::InstantPopup);
  resetButton = commandButton(centralWidget, tr("RESET") + QStringLiteral("..."), tr("Reset"),
                              commandFont, okSheet);
  resetButton->setPopupMode(QToolButton::InstantPopup);
  // Must come first so that resetMenu exists when it is attached on the next line.
  createResetMenu();
  resetButton->setMenu(resetMenu);
  createUndoRedoButtons();
  progressBar = new QProgressBar(centralWidget);
  // The progress bar starts hidden; it shares the centred slot between the two stretches with the
  // status tip.
  progressBar->hide();
  statusTipLabel = new QLabel(centralWidget);

  // Command bar.
  commandBar = panelFrame(centralWidget, QStringLiteral("background-color: rgb(91,97,100);"));
  commandBar->setMinimumWidth(640);
  commandBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* commandBox = new QHBoxLayout(commandBar);
  commandBox->setContentsMargins(4, 3, 6, 3);
  commandBox->setSpacing(4);
  commandBox->addWidget(menuButton);
  commandBox->addWidget(resetButton);
  commandBox->addStretch();
  commandBox->addWidget(progressBar);
  commandBox->addWidget(statusTipLabel);
  commandBox->addStretch();
  commandBox->addWidget(cancelButton);
  commandBox->addWidget(okButton);

  // Tool groups (createBrushToolGroup, createFillToolGroup, createSelectToolButton) fill
  // toolButtons; the group takes every tool button that exists, by its id. Then the zoom
  // buttons (createZoomButtons).
  createBrushToolGroup();
  createFillToolGroup();
  createSelectToolButton();
  // One exclusive group spans the brush pages, the fill box and the selection and hand buttons, so
  // checking any tool unchecks every other one. Ids whose buttons were not built are skipped.
  toolGroup = new QButtonGroup(this);
  toolGroup->setExclusive(true);
  for (int id = 0; id < 11; ++id) {
    if (toolButtons[id]) toolGroup->addButton(toolButtons[id], id);
  }
  // Fills zoomMenuButton and zoomButtonsLayout, which the tool row below reads.
  createZoomButtons();

  // Left panel: navigator holder, then the tool column.
  // Dark like the navigator's holder, so that the tool row and the space around the tool column
  // are the panel's colour and the zoom text reads on it.
  leftPanel = panelFrame(centralWidget, QString());
  leftPanel->setObjectName(QStringLiteral("leftPanel"));
  // The id selector keeps the colour on this frame only, rather than letting it cascade to every
  // child widget.
  leftPanel->setStyleSheet(QStringLiteral("#leftPanel { background-color: rgb(45,49,51); }"));
  leftPanel->setMinimumHeight(500);
  leftPanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  auto* leftBox = new QVBoxLayout(leftPanel);
  leftBox->setContentsMargins(0, 0, 0, 0);
  leftBox->setSpacing(2);
  auto* navHolder = new QWidget(leftPanel);
  navHolder->setStyleSheet(QStringLiteral("background-color: rgb(45,49,51);"));
  auto* navBox = new QVBoxLayout(navHolder);
  navBox->setContentsMargins(6, 6, 6, 6);
  navBox->setSpacing(0);
  navBox->addWidget(navView);
  leftBox->addWidget(navHolder);

  auto* toolColumn = new QVBoxLayout();
  toolColumn->setContentsMargins(6, 0, 6, 0);
  toolColumn->setSpacing(5);
  auto* toolRow = new QFrame(leftPanel);
  toolRow->setFrameShape(QFrame::NoFrame);
  // As high as its tallest control (the zoom buttons, 25), which would be cut otherwise.
  toolRow->setFixedSize(200, std::max(24, zoomMenuButton ? zoomMenuButton->height() : 0));
  auto* toolRowBox = new QHBoxLayout(toolRow);
  toolRowBox->setContentsMargins(0, 0, 0, 0);
  // Four buttons of 22 and the zoom controls (91) fit the row's 200 with gaps of 4.
  toolRowBox->setSpacing(4);
  for (QToolButton* button : {undoButton, redoButton, toolButtons[6], toolButtons[7]}) {
    // Buttons that were not built are left out of the row.
    if (button) toolRowBox->addWidget(button);
  }
  if (zoomButtonsLayout) toolRowBox->addLayout(zoomButtonsLayout);
  toolColumn->addWidget(toolRow);
  toolColumn->addSpacing(10);

  // The column is 200 wide inside its frame; the scroll area keeps room for its vertical bar beside
  // it, so that the bar never covers the column's right edge, and stretches the column to its
  // height, so that its empty space below the tools keeps the panel's colour.
  auto* scrollArea = new QScrollArea(leftPanel);
  scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollArea->setFrameShape(QFrame::NoFrame);
  scrollArea->setWidgetResizable(true);
  toolsFrame = new QFrame();
  toolsFrame->setFrameShape(QFrame::Box);
  // For example, a frame width of 1 and a 16-pixel scroll bar give 200 + 2 + 16 = 218.
  scrollArea->setFixedWidth(200 + 2 * toolsFrame->frameWidth() +
                            scrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                             scrollArea->verticalScrollBar()));
  toolsFrame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  toolsFrame->setStyleSheet(QStringLiteral("background-color: rgb(56,60,63);"));
  auto* toolsBox = new QVBoxLayout(toolsFrame);
  toolsBox->setContentsMargins(0, 0, 0, 0);
  // The frame's minimum size follows its contents, so when the panel is shorter than the tools,
  // the scroll area scrolls instead of squeezing the groups.
  toolsBox->setSizeConstraint(QLayout::SetMinAndMaxSize);
  toolsBox->setSpacing(3);
  const QFont sectionFont = pixelFont(11, false);
  // Adds a centred caption in the section font, painted in the frame's own colour.
  auto caption = [&](const QString& text) {
    auto* label = new QLabel(text, toolsFrame);
    label->setFont(sectionFont);
    label->setStyleSheet(QStringLiteral("background-color: rgb(56,60,63);"));
    toolsBox->addWidget(label, 0, Qt::AlignHCenter);
  };
  caption(tr("BRUSHES"));
  toolsBox->addWidget(brushGroup, 0, Qt::AlignHCenter);
  toolsBox->addSpacing(4);
  caption(tr("FILLS"));
  toolsBox->addWidget(fillGroup, 0, Qt::AlignHCenter);
  toolsBox->addSpacing(4);
  // Builds computeButton and refinementGroup, which must exist before the next lines add them.
  createComputeGroup();
  toolsBox->addWidget(computeButton, 0, Qt::AlignHCenter);
  toolsBox->addSpacing(4);
  toolsBox->addWidget(refinementGroup, 0, Qt::AlignHCenter);
  toolsBox->addSpacing(4);
  toolsBox->addStretch();
  scrollArea->setWidget(toolsFrame);
  toolColumn->addWidget(scrollArea);
  leftBox->addLayout(toolColumn);

  // View buttons (the first row; makeViewButton holds the table of the views).
  viewGroup = new QButtonGroup(this);
  auto* viewButtonsBox = new QHBoxLayout();
  viewButtonsBox->setSpacing(0);
  viewButtonsBox->setAlignment(Qt::AlignLeft);
  for (int id = 0; id < 5; ++id) {
    // Buttons 0 to 4 form the first view row; viewGroup is exclusive by default.
    QToolButton* button = makeViewButton(id, false);
    viewGroup->addButton(button, id);
    viewButtonsBox->addWidget(button);
    viewButtons[id] = button;
  }
  viewButtonsBox->addStretch();
  viewButtons[1]->setChecked(true);
  // View 1 starts checked and gets a light inline sheet; setChecked does not emit idClicked.
  viewButtons[1]->setStyleSheet(
      QStringLiteral("border: 0px;background-color: rgb(191,191,191);color: rgb(56,60,63);"));

  // Pane-layout buttons.
  struct SplitButton {
    const char* icon;
    const char* activeIcon;
    const char* sheet;
    const char* tip;
    const char* shortcut;
  };
  // One entry per layout of 1, 2 and 4 panes, with shortcut keys 8, 9 and 0. The tips are
  // translated when applied.
  static const SplitButton kSplits[3] = {
      {":/resources/images/1-panel-view-inactive.png",
       ":/resources/images/1-panel-view-active.png", ":/qss/split1Button.qss",
       QT_TR_NOOP("Switch from split screen preview \nback to one screen view."), "8"},
      {":/resources/images/2-panel-view-inactive.png",
       ":/resources/images/2-panel-view-active.png", ":/qss/split2Button.qss",
       QT_TR_NOOP("Split the preview to two side-by-side views."), "9"},
      {":/resources/images/4-panel-view-inactive.png",
       ":/resources/images/4-panel-view-active.png", ":/qss/split4Button.qss",
       QT_TR_NOOP("Split the preview into four differnt views: \n  - top-left, current view "
                  "(before the split), \n  - top-right, Mask view,\n  - bottom-left, Original "
                  "Image view,\n  - bottom-right, Keep view. \nOnly the top-left view can be "
                  "switched."),
       "0"},
  };
  splitGroup = new QButtonGroup(this);
  auto* splitBox = new QHBoxLayout();
  splitBox->setSpacing(0);
  splitBox->setAlignment(Qt::AlignRight);
  for (int id = 0; id < 3; ++id) {
    auto* button = new QToolButton(centralWidget);
    button->setIcon(stateIcon(QString::fromLatin1(kSplits[id].icon),
                              QString::fromLatin1(kSplits[id].activeIcon)));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(38, 36));
    button->setFixedSize(38, 36);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clears the What's This text on each split button.
    button->setWhatsThis(QString());
    button->setStyleSheet(styleSheetResource(QString::fromLatin1(kSplits[id].sheet)));
    button->setToolTip(tr(kSplits[id].tip));
    button->setShortcut(QKeySequence(QString::fromLatin1(kSplits[id].shortcut)));
    splitGroup->addButton(button, id);
    splitBox->addWidget(button);
    splitButtons[id] = button;
  }
  // The one-pane layout starts checked.
  splitButtons[0]->setChecked(true);

  // The second view row fills secondViewLayout.
  createPreview2Buttons();
  bgColorButton = new QToolButton(centralWidget);
  bgColorButton->setIcon(
      stateIcon(QStringLiteral(":/resources/images/button-background-color.png"),
                QStringLiteral(":/resources/images/button-background-color-pressed.png")));
  bgColorButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bgColorButton->setIconSize(QSize(38, 36));
  bgColorButton->setFixedSize(38, 36);
  bgColorButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  bgColorButton->setCheckable(false);
  bgColorButton->setStyleSheet(styleSheetResource(QStringLiteral(":/qss/bgclrButton.qss")));
  bgColorButton->setToolTip(tr("Change the background color for the Keep view"));
  bgColorButton->setWhatsThis(tr("Change the background color for the Keep view"));
  bgColorButton->setShortcut(QKeySequence(QStringLiteral("B")));
  bgColorButton->setPopupMode(QToolButton::InstantPopup);
  // Its two entries ("Use Checker background", "Choose Background Color...") are added and
  // connected with the menu actions.
  bgColorMenu = new QMenu(bgColorButton);
  bgColorButton->setMenu(bgColorMenu);
  // Starts hidden. While it is hidden, Qt does not deliver its B shortcut.
  bgColorButton->hide();

  viewBar = panelFrame(centralWidget, QStringLiteral("background-color: rgb(91,97,100);"));
  viewBar->setMinimumWidth(912);
  viewBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* viewBarBox = new QHBoxLayout(viewBar);
  viewBarBox->setContentsMargins(0, 0, 0, 0);
  viewBarBox->addLayout(viewButtonsBox);
  auto* viewBarRight = new QHBoxLayout();
  if (secondViewLayout) viewBarRight->addLayout(secondViewLayout);
  viewBarRight->addStretch();
  viewBarRight->addWidget(bgColorButton);
  viewBarRight->addSpacing(12);
  viewBarRight->addLayout(splitBox);
  viewBarRight->addSpacing(7);
  viewBarBox->addLayout(viewBarRight);

  // Preview area, right column, top row, central widget.
  previewFrame =
      panelFrame(centralWidget, QStringLiteral("background-color: rgb(191,191,191);"));
  // Only panes[0] is placed here, at row 0, column 0.
  paneGrid = new QGridLayout(previewFrame);
  paneGrid->setContentsMargins(0, 1, 0, 1);
  paneGrid->addWidget(panes[0], 0, 0);

  auto* rightColumn = new QVBoxLayout();
  rightColumn->setSpacing(0);
  rightColumn->setAlignment(Qt::AlignLeft);
  rightColumn->addWidget(viewBar);
  rightColumn->addWidget(previewFrame);

  auto* topRow = new QHBoxLayout();
  topRow->setContentsMargins(0, 0, 0, 0);
  topRow->setSpacing(1);
  topRow->addWidget(leftPanel);
  topRow->addLayout(rightColumn);

  // The central widget stacks the top row (left panel and right column) above the command bar.
  auto* centralBox = new QVBoxLayout(centralWidget);
  centralBox->setContentsMargins(0, 0, 0, 0);
  centralBox->setSpacing(1);
  centralBox->addLayout(topRow);
  centralBox->addWidget(commandBar);

  // The tooltip switch covers the controls built here.
  for (QToolButton* button : {okButton, cancelButton, menuButton, resetButton, bgColorButton})
    button->installEventFilter(this);
  for (QToolButton* button : splitButtons) button->installEventFilter(this);
}

// The button and the group are parented to the window and move into toolsFrame when setupUI adds
// them to its layout.
void MyMainWindow::createComputeGroup() {
  const QString sheet = styleSheetResource(QStringLiteral(":/qss/computeButton.qss"));
  computeButton = new QToolButton(this);
  computeButton->setFont(pixelFont(13, true));
  computeButton->setText(tr("COMPUTE MASK"));
  computeButton->setToolTip(tr("(Enter) Compute Mask for the whole image based on current trimap"));
  computeButton->installEventFilter(this);
  // The Return key passes through tr, so a translation can change it.
  computeButton->setShortcut(QKeySequence(tr("Return")));
  computeButton->setFixedSize(200, 40);
  computeButton->setStyleSheet(sheet);

  refinementGroup = new QGroupBox(this);
  refinementGroup->setFixedWidth(200);
  refinementGroup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Edge Hardness, Mask Strength and Edge Shift report every position; Recovery and
  // Desaturation (each a run over the colours) only the released one.
  auto slider = [this](const QString& label, const char* tag, double min, double max,
                       bool tracking) {
    // Each slider starts at 0; the tag string is passed as the slider's second text.
    auto* s = new ZoSlider(this, label, QString::fromLatin1(tag), min, max, 0.0,
                           QStringLiteral("%3.0f"), tracking);
    s->updateSlider(0.0);
    return s;
  };
  // Edge Hardness runs from -100 to 100, Edge Shift from -10 to 10, and the other three from 0 to
  // 100.
  hardnessSlider = slider(tr("Edge Hardness"), "HRD", -100, 100, true);
  strengthSlider = slider(tr("Mask Strength"), "SHF", 0, 100, true);
  edgeShiftSlider = slider(tr("Edge Shift"), "THN", -10, 10, true);
  recoverySlider = slider(tr("Recovery"), "RCV", 0, 100, false);
  desaturationSlider = slider(tr("Desaturation"), "DST", 0, 100, false);
  for (ZoSlider* s : {hardnessSlider, strengthSlider, edgeShiftSlider, recoverySlider,
                      desaturationSlider})
    s->installEventFilter(this);
  hardnessSlider->setToolTip(
      tr("Determines how hard your mask is applied to subject edges in your \nimage. The higher "
         "the value the harder edges will be. The lower the \nvalue the softer (more feathered) "
         "edges will be."));
  strengthSlider->setToolTip(
      tr("Determine the brightness of the mask. Increasing this parameter will \ngive you more "
         "detail by making the weaker mask details stronger."));
  edgeShiftSlider->setToolTip(tr("Contract or expand the edges of your mask."));
  recoverySlider->setToolTip(
      tr("Revives the color of your foreground in weaker or more transparent areas."));
  desaturationSlider->setToolTip(
      tr("Desaturates the edges of your mask (in weaker or more transparent \nareas) to help with "
         "color contamination and blending."));

  const QFont headingFont = pixelFont(11, false);
  // Returns a layout with no parent; it is owned only once outer adds it. Headings are shown in
  // upper case.
  auto column = [&](const QString& heading, std::initializer_list<ZoSlider*> sliders) {
    auto* label = new QLabel(heading.toUpper(), this);
    label->setFont(headingFont);
    auto* box = new QVBoxLayout();
    box->setContentsMargins(10, 0, 10, 0);
    box->setSpacing(4);
    box->addWidget(label, 0, Qt::AlignHCenter);
    for (ZoSlider* s : sliders) box->addWidget(s);
    return box;
  };
  auto* outer = new QVBoxLayout(refinementGroup);
  outer->setContentsMargins(10, 10, 10, 10);
  outer->setSpacing(10);
  outer->addLayout(column(tr("Adjustment"), {hardnessSlider, strengthSlider, edgeShiftSlider}));
  outer->addLayout(column(tr("Color"), {recoverySlider, desaturationSlider}));
  // The refinement group starts hidden, so it takes no room in the tool column.
  refinementGroup->hide();
}
