// The main window's tool panel (brush group with its three pages, fill group, selection and hand
// buttons) and the slots that turn a tool, a tab, a canvas's pick-then-paint step or the brush
// size into the state of every canvas, through the window's ToolState.
#include <QButtonGroup>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "image_view.h"
#include "my_main_window.h"
#include "tool_state.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_slider.h"

namespace {

// Shared dark panel background, set on each brush page, the brush stack, the size slider and its
// holder, the magic row and the fill group.
const QString kPanelSheet = QStringLiteral("background-color: rgb(45,48,49);");

// Describes one tool button. tip is the untranslated tooltip text, shortcut is the key letter, and
// image is a file name under the images resource folder, or null for no icon.
struct ToolButtonSpec {
  const char* tip;
  const char* shortcut;
  const char* image;
};
// Tools 0 to 5 and 8 to 10 (6 and 7 are the selection and hand buttons).
const ToolButtonSpec kToolSpecs[11] = {
    {QT_TRANSLATE_NOOP("MyMainWindow", "(Q) KEEP brush"), "Q", "brush-primary-keep-inactive.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(W) CUT brush"), "W", "brush-primary-cut-inactive.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(E) COMPUTE brush"), "E",
     "brush-primary-compute-active.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(R) Flood Fill to KEEP"), "R", "fill-keep-inactive.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(T) Flood Fill to CUT"), "T", "fill-cut-inactive.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(Y) Flood fill to COMPUTE"), "Y",
     "fill-compute-inactive.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(M) Select an area of interest"), "M", nullptr},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(H) Pan the image"), "H", nullptr},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(Z) Dual Color Brush"), "Z",
     "button-transparent-brush-inactive.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(A) Foreground Brush"), "A", "button-color-brush-keep.png"},
    {QT_TRANSLATE_NOOP("MyMainWindow", "(S) Background Brush"), "S", "button-color-brush-cut.png"},
};

// Turns a bare resource file name into a full resource path, e.g. "fill-cut-inactive.png" becomes
// ":/resources/images/fill-cut-inactive.png".
QString imagePath(const char* name)
{
  return QStringLiteral(":/resources/images/") + QLatin1String(name);
}

}  // namespace

// id must be 0 to 10, since it indexes kToolSpecs and toolButtons with no check. The button is
// stored in toolButtons[id], where setupUI's toolGroup loop, applyToolUpdate and toolLetter later
// look it up by id. Calling it twice for one id overwrites the stored pointer. The buttons are
// only checkable here; making them exclusive is left to toolGroup in setupUI.
QToolButton* MyMainWindow::makeToolButton(int id, QWidget* parent)
{
  const ToolButtonSpec& tool = kToolSpecs[id];
  auto* button = new QToolButton(parent);
  // The tip was marked with the MyMainWindow context, so tr here finds its translation in the same
  // context.
  button->setToolTip(tr(tool.tip));
  // The fill letters are not translated.
  const bool fill = id >= 3 && id <= 5;
  // Ids 3 to 5 take their letter as is. Every other id passes its letter through tr, so a
  // translation can change that key.
  button->setShortcut(QKeySequence(fill ? QString::fromLatin1(tool.shortcut) : tr(tool.shortcut)));
  // A null image leaves the button without an icon; ids 6 and 7 get their look from the style
  // sheets in createSelectToolButton instead.
  if (tool.image) button->setIcon(QIcon(imagePath(tool.image)));
  button->setIconSize(QSize(48, 48));
  button->setFixedSize(48, 48);
  button->setCheckable(true);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Routes the button's events through the window's eventFilter, like every other control built
  // for the panel.
  button->installEventFilter(this);
  toolButtons[id] = button;
  return button;
}

// Every page starts at 200 x 80, the same width as brushGroup. Only the Color Range page later
// raises its height.
QWidget* MyMainWindow::makeBrushPage(QWidget* parent, const QString& tip)
{
  auto* page = new QWidget(parent);
  page->setFixedSize(200, 80);
  page->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  page->setToolTip(tip);
  page->installEventFilter(this);
  page->setStyleSheet(kPanelSheet);
  return page;
}

// Builds brushGroup from top to bottom: tab row, size slider, a stack of three pages and the
// hidden magic row. It creates tool buttons 0, 1, 2, 9, 10 and 8; createFillToolGroup and
// createSelectToolButton make the rest. All of these must run before setupUI builds toolGroup from
// toolButtons.
void MyMainWindow::createBrushToolGroup()
{
  brushGroup = new QGroupBox(this);
  brushGroup->setFixedWidth(200);
  brushGroup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  // Page 0: the basic brushes.
  QWidget* basic = makeBrushPage(
      brushGroup,
      tr("<p>The basic brushes allow you to select the elements in imagesthat you want to keep, "
         "cut and compute. The basic brushes willturn into Quarn magic brushes after you click "
         "Compute button.</p>"));
  auto* basicRow = new QHBoxLayout(basic);
  basicRow->setContentsMargins(20, 0, 20, 0);
  basicRow->setAlignment(Qt::AlignCenter);
  for (int id = 0; id < 3; ++id) basicRow->addWidget(makeToolButton(id, basic));
  // The COMPUTE brush starts checked, which matches the only "active" picture among the brush
  // specs.
  toolButtons[2]->setChecked(true);

  // Page 1: the colour-range brushes and the Color Range slider.
  QWidget* range = makeBrushPage(
      brushGroup,
      tr("<p>The Single Color Selection brushes allow you to brush out the foreground or "
         "background area in your image, based on the selected foreground or background color "
         "and the range of the color that you specified. The Range slider allows you to control "
         "the color range.</p>"));
  auto* rangeColumn = new QVBoxLayout(range);
  rangeColumn->setContentsMargins(10, 0, 10, 0);
  rangeColumn->setSpacing(6);
  auto* rangeButtons = new QHBoxLayout();
  rangeButtons->setContentsMargins(20, 0, 20, 0);
  rangeButtons->setAlignment(Qt::AlignCenter);
  rangeButtons->addWidget(makeToolButton(9, range));
  rangeButtons->addWidget(makeToolButton(10, range));
  rangeColumn->addLayout(rangeButtons);
  rangeColumn->addSpacing(6);
  // Range 1 to 50, starting at 10. The last argument is false, so, like Recovery and Desaturation
  // in createComputeGroup, it reports only the released value rather than every position.
  colorRangeSlider = new ZoSlider(range, tr("Color Range"), QString(), 1, 50, 10,
                                  QStringLiteral("%3.0f"), false);
  colorRangeSlider->updateSlider(10);
  colorRangeSlider->setToolTip(
      tr("This slider allows you to determine the spectrum of shades \naffected within the image "
         "based on the main color selection."));
  colorRangeSlider->installEventFilter(this);
  auto* rangeSliderRow = new QHBoxLayout();
  rangeSliderRow->setContentsMargins(10, 6, 10, 0);
  rangeSliderRow->addWidget(colorRangeSlider);
  rangeColumn->addLayout(rangeSliderRow);
  // The buttons and the slider need more than the pages' 80 rows: the page grows to hold them
  // uncut (the stack, and so every page's panel, takes its height).
  range->setFixedHeight(std::max(range->height(), rangeColumn->minimumSize().height()));

  // Page 2: the Dual Color Brush and the two colour swatches.
  QWidget* trnsp = makeBrushPage(
      brushGroup,
      tr("<p>The Dual Color Selection brush allows you to brush out the finer structures, such as "
         "hair, in your image, based on the foreground and background colors that you "
         "specified.</p>"));
  auto* trnspRow = new QHBoxLayout(trnsp);
  trnspRow->setContentsMargins(20, 10, 20, 25);
  trnspRow->setAlignment(Qt::AlignCenter);
  trnspRow->addWidget(makeToolButton(8, trnsp));
  trnspRow->addSpacing(20);
  // The two swatches overlap by 16 pixels inside the 48-pixel box: background at (16,16) and
  // foreground at (0,0), both 32 x 32. The foreground label is created later, so it is stacked
  // above the background one.
  auto* swatchBox = new QWidget(trnsp);
  swatchBox->setFixedSize(48, 48);
  const QString swatchSheet = QStringLiteral("border: 3px solid rgb(221, 221, 221);");
  bgColorLabel = new QLabel(swatchBox);
  bgColorLabel->setGeometry(16, 16, 32, 32);
  bgColorLabel->setAlignment(Qt::AlignCenter);
  bgColorLabel->setStyleSheet(swatchSheet);
  bgColorLabel->setToolTip(tr("Background Color"));
  bgColorLabel->installEventFilter(this);
  // Initial swatch fills: light grey for the background and dark green for the foreground.
  QPixmap bgPixmap(32, 32);
  bgPixmap.fill(Qt::lightGray);
  bgColorLabel->setPixmap(bgPixmap);
  fgColorLabel = new QLabel(swatchBox);
  fgColorLabel->setGeometry(0, 0, 32, 32);
  fgColorLabel->setStyleSheet(swatchSheet);
  fgColorLabel->setToolTip(tr("Foreground Color"));
  fgColorLabel->installEventFilter(this);
  QPixmap fgPixmap(32, 32);
  fgPixmap.fill(Qt::darkGreen);
  fgColorLabel->setPixmap(fgPixmap);
  trnspRow->addWidget(swatchBox);

  // The page order 0, 1, 2 must match the tab ids and the page column in toolLetter's table,
  // because idClicked hands the tab id straight to setCurrentIndex.
  brushStack = new QStackedWidget(brushGroup);
  brushStack->setStyleSheet(kPanelSheet);
  brushStack->addWidget(basic);
  brushStack->addWidget(range);
  brushStack->addWidget(trnsp);

  // The tabs.
  QString tabSheet;
  QFile sheetFile(QStringLiteral(":/qss/brushTabButton.qss"));
  // If the sheet cannot be opened, tabSheet stays empty and the tabs keep their default style.
  if (sheetFile.open(QFile::ReadOnly)) tabSheet = QLatin1String(sheetFile.readAll());
  struct Tab {
    const char* text;
    const char* tip;
    const char* image;
  };
  static const Tab kTabs[3] = {
      {QT_TR_NOOP("Primary"), QT_TR_NOOP("Basic brushes"), "button-primary-brush-pressed.png"},
      {QT_TR_NOOP("Color Range"), QT_TR_NOOP("Color Range brushes"), "button-color-brush.png"},
      {QT_TR_NOOP("Transparency"), QT_TR_NOOP("Transparency brushes"),
       "button-transparency-brush.png"},
  };
  QFont tabFont = font();
  tabFont.setPixelSize(9);
  // 66 wide; high enough for the caption under the 48-pixel picture (the style gives the picture
  // its height and 4 rows), so the caption is never cut.
  const int tabHeight = std::max(58, 48 + 4 + QFontMetrics(tabFont).height() + 2);
  // A QButtonGroup is exclusive by default, so only one tab stays checked.
  brushTabGroup = new QButtonGroup(this);
  auto* tabRow = new QHBoxLayout();
  tabRow->setContentsMargins(0, 0, 0, 0);
  tabRow->setSpacing(0);
  tabRow->setAlignment(Qt::AlignLeft);
  for (int i = 0; i < 3; ++i) {
    auto* tab = new QToolButton(brushGroup);
    tab->setFixedSize(66, tabHeight);
    tab->setIconSize(QSize(48, 48));
    tab->setFont(tabFont);
    tab->setText(tr(kTabs[i].text));
    tab->setToolTip(tr(kTabs[i].tip));
    tab->setIcon(QIcon(imagePath(kTabs[i].image)));
    tab->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tab->setStyleSheet(tabSheet);
    tab->installEventFilter(this);
    brushTabs[i] = tab;
    brushTabGroup->addButton(tab, i);
    tabRow->addWidget(tab);
  }
  // setChecked does not emit idClicked, so this first tab is shown without calling
  // onBrushToolChanged.
  brushTabs[0]->setChecked(true);
  // Qt runs slots in the order they were connected, so the stack has already switched page when
  // onBrushToolChanged asks ToolState for the tab's update.
  connect(brushTabGroup, &QButtonGroup::idClicked, brushStack, &QStackedWidget::setCurrentIndex);
  connect(brushTabGroup, &QButtonGroup::idClicked, this, &MyMainWindow::onBrushToolChanged);

  // Brush Size reports every position.
  brushSizeSlider = new ZoSlider(this, tr("Brush Size"), QString(), 1, 255, 10,
                                 QStringLiteral("%3.0f"), true);
  brushSizeSlider->updateSlider(10);
  brushSizeSlider->setToolTip(tr("Use this slider to adjust the size of a brush."));
  brushSizeSlider->installEventFilter(this);
  brushSizeSlider->setStyleSheet(kPanelSheet);
  auto* sizeHolder = new QWidget(brushGroup);
  sizeHolder->setStyleSheet(kPanelSheet);
  auto* sizeBox = new QHBoxLayout(sizeHolder);
  sizeBox->setContentsMargins(20, 5, 20, 5);
  sizeBox->addWidget(brushSizeSlider);

  // The Magic Brush row, hidden until the first compute.
  magicBrushRow = new QWidget(brushGroup);
  magicBrushRow->setStyleSheet(kPanelSheet);
  magicBrushRow->setToolTip(
      tr("<p>The Quarn Magic Brush tool (which is automatically enabled after you select "
         "Compute) allows you to make intricate detail eliminations and recoveries to selected "
         "parts of your image. It will only affect the initial blue area selected during tri-map "
         "creation. It can be turned on or off using this check box.</p>"));
  magicBrushRow->installEventFilter(this);
  auto* magicBox = new QHBoxLayout(magicBrushRow);
  magicBox->setContentsMargins(20, 0, 20, 5);
  auto* magicLabel = new QLabel(tr("Magic Brush"), magicBrushRow);
  QFont magicFont = font();
  magicFont.setPixelSize(11);
  magicLabel->setFont(magicFont);
  magicBox->addWidget(magicLabel);
  magicBox->addStretch();
  magicBrushToggle = new QToolButton(magicBrushRow);
  magicBrushToggle->setFixedSize(42, 18);
  magicBrushToggle->setIconSize(QSize(42, 18));
  magicBrushToggle->setCheckable(true);
  magicBrushToggle->setIcon(QIcon(imagePath("toggle-inactive.png")));
  magicBox->addWidget(magicBrushToggle);
  magicBrushRow->hide();

  // Vertical order: tabs, size slider, the current brush page, then the magic row. The trailing
  // stretch takes any spare height.
  auto* column = new QVBoxLayout(brushGroup);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(tabRow);
  column->addWidget(sizeHolder);
  column->addWidget(brushStack);
  column->addWidget(magicBrushRow);
  column->addStretch();
}

// Places the three flood-fill buttons (ids 3 to 5) in one row of a fixed 200 x 64 box.
void MyMainWindow::createFillToolGroup()
{
  fillGroup = new QGroupBox(this);
  fillGroup->setFixedSize(200, 64);
  fillGroup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  fillGroup->setWhatsThis(
      tr("The fill tools allow you to flood fill all of your image or just a portion of your "
         "image with the selected tri-map color. The selected area needs to be an enclosed "
         "area."));
  fillGroup->setStyleSheet(kPanelSheet);
  auto* column = new QVBoxLayout(fillGroup);
  column->setContentsMargins(10, 0, 10, 0);
  column->setAlignment(Qt::AlignCenter);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 0, 10, 0);
  for (int id = 3; id < 6; ++id) row->addWidget(makeToolButton(id, fillGroup));
  column->addLayout(row);
}

void MyMainWindow::createSelectToolButton()
{
  static const char* const kWhatsThis[2] = {
      QT_TR_NOOP("The Selection tool allows you to select a region of interest to isoloate your "
                 "work area to the selected area only. This can speed up the refinement "
                 "process."),
      QT_TR_NOOP("The Hand tool allows you to pan the preview image. You can also pan the preview "
                 "image by holding down the spacebar key and moving your mouse, or by using the "
                 "preview navigator."),
  };
  // The selection and hand buttons are parented to the window and placed by setupUI in the tool
  // row beside undo and redo. They are shrunk to 22 x 22 with 17-pixel icons and take their style
  // from their own sheet; if the sheet file is missing, they are left with no sheet.
  for (int id = 6; id < 8; ++id) {
    QToolButton* button = makeToolButton(id, this);
    button->setIconSize(QSize(17, 17));
    button->setFixedSize(22, 22);
    button->setAutoRaise(false);
    // id - 6 maps id 6 to the Selection text and id 7 to the Hand text.
    button->setWhatsThis(tr(kWhatsThis[id - 6]));
    QFile sheet(id == 6 ? QStringLiteral(":/qss/marqueeButton.qss")
                        : QStringLiteral(":/qss/handButton.qss"));
    if (sheet.open(QFile::ReadOnly)) button->setStyleSheet(QLatin1String(sheet.readAll()));
  }
}

// ToolState in tools already holds the new values, and u flags which of them changed. The window's
// mirrored fields are copied every time. Each of the first paneCount canvases receives only the
// flagged fields, and icons, tabs, checking and clicking follow in that order.
void MyMainWindow::applyToolUpdate(const ToolUpdate& u)
{
  mouseMode = tools.mouseMode;
  brushMode = tools.brushMode;
  currentTool = tools.currentTool;
  // The colour of the cursors restored after a compute follows what the canvases carry.
  brushValue = tools.trimapCode;
  // If the size slider is not built yet, size 10 is used, the slider's own start value.
  const int radius = ToolState::radiusForSize(brushSizeSlider ? int(brushSizeSlider->value) : 10);
  for (int i = 0; i < paneCount; ++i) {
    ZoImage* canvas = panes[i]->canvas;
    if (u.mouseMode) canvas->mouseMode = tools.mouseMode;
    if (u.brushMode) canvas->brushMode = tools.brushMode;
    if (u.trimapCode) canvas->tmValue = tools.trimapCode;
    if (u.sticky) canvas->stickyMode = tools.sticky;
    if (u.radius) canvas->setLineWidth(radius);
    if (u.cursor != ToolCursor::Unchanged)
      canvas->setMyCursor(ZoImage::MMODE(tools.mouseMode), tools.trimapCode);
  }
  if (u.colorRange && colorRangeSlider) imageData->colorRange = int(colorRangeSlider->value);
  if (u.tip) updateStatusTip(*u.tip);
  for (const ToolButtonImage& image : u.images) {
    if (toolButtons[image.id]) toolButtons[image.id]->setIcon(QIcon(image.path));
  }
  // At most three tab icons are applied; extra paths are ignored, and tabs without a path keep
  // their icon.
  for (int i = 0; i < int(u.tabImages.size()) && i < 3; ++i) {
    if (brushTabs[i]) brushTabs[i]->setIcon(QIcon(u.tabImages[size_t(i)]));
  }
  if (u.checkTool && toolButtons[*u.checkTool]) {
    // The blocker silences toolGroup's own signals while the button is checked, so slots on the
    // group do not run. The button's own signals still fire.
    const QSignalBlocker block(toolGroup);
    toolButtons[*u.checkTool]->setChecked(true);
  }
  // click() performs a full click, so the button's clicked signal and toolGroup's idClicked fire,
  // and any slots connected to them run nested inside this call.
  if (u.clickTool && toolButtons[*u.clickTool]) toolButtons[*u.clickTool]->click();
}

void MyMainWindow::toolButtonClicked(int id)
{
  applyToolUpdate(tools.selectTool(id));
}

void MyMainWindow::onBrushToolChanged(int idx)
{
  applyToolUpdate(tools.selectTab(idx));
}

// The canvas's trimap value is not used; only the brush mode reaches ToolState.
void MyMainWindow::doBrushModeChange(int bm, int /*tmVal*/)
{
  applyToolUpdate(tools.canvasBrushModeChanged(bm));
}

void MyMainWindow::setStickyMode(bool bSticky)
{
  applyToolUpdate(tools.setSticky(bSticky));
}

// Values below 1 become 1 (e.g. 0 or -5 give radiusForSize(1)). Only the canvases' line width
// changes; the slider and ToolState are left as they are.
void MyMainWindow::setBrushSize(int size)
{
  const int radius = ToolState::radiusForSize(size < 1 ? 1 : size);
  for (int i = 0; i < paneCount; ++i) panes[i]->canvas->setLineWidth(radius);
}

// Handles six brush letters, each with its tool id and brush page. It returns false for any other
// key, and also before the brush group exists. It assumes the listed tab and tool buttons were
// built.
bool MyMainWindow::toolLetter(int key)
{
  // Letter, tool, page.
  static const int kLetters[6][3] = {{Qt::Key_Q, 0, 0}, {Qt::Key_W, 1, 0}, {Qt::Key_E, 2, 0},
                                     {Qt::Key_A, 9, 1}, {Qt::Key_S, 10, 1}, {Qt::Key_Z, 8, 2}};
  if (!brushStack) return false;
  for (const auto& letter : kLetters) {
    if (letter[0] != key) continue;
    // The tab is clicked first so the right page and its tab update are in place before the tool
    // click. For example, A on page 0 clicks tab 1, which shows page 1 and runs selectTab(1), and
    // then clicks tool 9.
    if (brushStack->currentIndex() != letter[2]) brushTabs[letter[2]]->click();
    toolButtons[letter[1]]->click();
    return true;
  }
  return false;
}
