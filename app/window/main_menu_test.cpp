// The window's menus over the real engine: the MENU button's entries and the zoom actions, the
// help pages, the preferences re-read, the background colour (what it stores and when it
// refreshes the views), the start-up guide, the update check's wiring and the exit question of
// a running download.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDate>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QSlider>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "file_answers.h"
#include "lock_holder_process.h"
#include "image_view.h"
#include "zo_image.h"
#include "zo_slider.h"
#include "my_main_window.h"
#include "url_recorder.h"
#include "zo_first_time_ui.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_preferences_dialog.h"
#include "zo_startup.h"
#include "zo_update_manager.h"

namespace {

// A 24 x 16 image: the full-image refresh expected later is QRect(0, 0, 24, 16).
constexpr int kW = 24;
constexpr int kH = 16;

class MainMenuTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    zoIdentifyApplication();
    zoTestUseRealEngine();
    // Four bytes per pixel: the first two ramp with x and y by 10 (at most 230 and 150, within a
    // uchar), the third is 90 and the fourth 255; the mask is 0 on the left half and 255 on the
    // right.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uchar* p = &argb[size_t(y * kW + x) * 4];
        p[0] = uchar(x * 10);
        p[1] = uchar(y * 10);
        p[2] = 90;
        p[3] = 255;
        mask[size_t(y * kW + x)] = x < kW / 2 ? 0 : 255;
      }
    // Row strides are kW * 4 bytes for the pixels and kW for the mask; a fresh window per test
    // keeps one test's disconnects and state away from the next.
    window = std::make_unique<MyMainWindow>(kW, kH, argb.data(), kW * 4, mask.data(), kW);
    window->show();
  }
  void TearDown() override
  {
    // Removes every setting key these tests write, so each test starts from the stored defaults.
    QSettings settings;
    for (const char* key : {"ENABLE_STICKYMODE", "ENABLE_MOUSE_WHEEL_ZOOM", "ENABLE_HQCOMP",
                            "CREATE_NEW_LAYER", "USE_LAYER_MASK", "ENABLE_BRUSH_ON_ORIGINAL",
                            "ENABLE_TOOLTIP", "ENABLE_AUTOUPD", "LAST_AUTOUPD", "UPDATE_FILE_URL",
                            "BG_COLOR", "USE_CHECKERBOARD"})
      settings.remove(QString::fromLatin1(key));
    // ZO_SHOW_FIRST_TIME_UI goes back to true, under which showFirstTimeUI shows no guide (see
    // StartupGuideShowsWhateverTheSetting).
    settings.setValue(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"), true);
    // hqCompute belongs to the engine object, which outlives the window, so the preferences test's
    // change is undone here.
    gZoLib_p->hqCompute = true;
    // The window goes first; the guides are top-level widgets of their own and are deleted
    // separately.
    window.reset();
    // Guides shown by a test (they live until the application ends otherwise).
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<ZOFirstTimeUI*>(top)) delete top;
  }

  std::vector<uchar> argb = std::vector<uchar>(size_t(kW * kH * 4));
  std::vector<uchar> mask = std::vector<uchar>(size_t(kW * kH));
  std::unique_ptr<MyMainWindow> window;
};

// The rectangles of the window's requestUpdate signals emitted while `action` runs.
std::vector<QRect> requestsDuring(MyMainWindow& w, const std::function<void()>& action)
{
  // The connection exists only while action runs, so emissions before or after it are not counted.
  std::vector<QRect> requests;
  const QMetaObject::Connection c = QObject::connect(
      &w, &MyMainWindow::requestUpdate, [&requests](QRect& rect) { requests.push_back(rect); });
  action();
  QObject::disconnect(c);
  return requests;
}

std::vector<ZOFirstTimeUI*> shownGuides()
{
  std::vector<ZOFirstTimeUI*> guides;
  // Only visible guides count: a skipped guide can stay among the top-level widgets, hidden, until
  // TearDown deletes it.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* guide = qobject_cast<ZOFirstTimeUI*>(top))
      if (guide->isVisible()) guides.push_back(guide);
  return guides;
}

TEST_F(MainMenuTest, EntriesInOrder)
{
  MyMainWindow& w = *window;
  ASSERT_NE(nullptr, w.mainMenu);
  // The menu belongs to the MENU button and pops up at once on a click.
  EXPECT_EQ(w.mainMenu, w.menuButton->menu());
  EXPECT_EQ(QToolButton::InstantPopup, w.menuButton->popupMode());
  ASSERT_NE(nullptr, w.updateManager);

  // Empty text: a separator.
  const QStringList expected = {
      QStringLiteral("Preferences..."),   QStringLiteral("Check for Updates..."),
      QString(),                          QStringLiteral("Set Background Color ..."),
      QStringLiteral("Save Trimap/Mask ..."), QStringLiteral("Load Trimap/Mask ..."),
      QString(),                          w.whatsThisAction->text(),
      QStringLiteral("Users Guide..."),   QStringLiteral("Tutorials..."),
      QStringLiteral("Tech Support..."),  QStringLiteral("Product Info..."),
      QStringLiteral("About..."),         QStringLiteral("Startup Guide...")};
  // Separators are recorded as empty strings to match the expected list, where they sit at
  // positions 2 and 6.
  QStringList shown;
  for (QAction* action : w.mainMenu->actions()) {
    // Checks the convention the list relies on: an entry has empty text exactly when it is a
    // separator.
    EXPECT_EQ(action->isSeparator(), action->text().isEmpty()) << action->text().toStdString();
    shown << (action->isSeparator() ? QString() : action->text());
  }
  EXPECT_EQ(expected, shown);
  // The what's-this entry sits at index 7, right after the second separator; its text is whatever
  // Qt gives it, hence taken from the action.
  EXPECT_EQ(w.whatsThisAction, w.mainMenu->actions().at(7));
  EXPECT_FALSE(w.whatsThisAction->text().isEmpty());

  EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+B")), w.bgColorAction->shortcut());
  EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+S")), w.saveAlphaAction->shortcut());
  EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+L")), w.loadAlphaAction->shortcut());
  // Besides the what's-this action, only the background colour, save and load entries carry
  // shortcuts.
  for (QAction* action : w.mainMenu->actions()) {
    // Qt's what's-this action keeps its own standard shortcut.
    if (action != w.bgColorAction && action != w.saveAlphaAction && action != w.loadAlphaAction &&
        action != w.whatsThisAction) {
      EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    }
  }

  // The background-colour button's own menu.
  ASSERT_EQ(w.bgColorMenu, w.bgColorButton->menu());
  QStringList bgEntries;
  for (QAction* action : w.bgColorMenu->actions()) bgEntries << action->text();
  EXPECT_EQ(QStringList({QStringLiteral("Use Checker background"),
                         QStringLiteral("Choose Background Color...")}),
            bgEntries);

  // The zoom actions: on the window itself, in no menu, without text, with the standard keys.
  EXPECT_TRUE(w.actions().contains(w.zoomInAction));
  // Being among the window's own actions, not the menu's, lets the zoom keys act with no menu
  // open.
  EXPECT_TRUE(w.actions().contains(w.zoomOutAction));
  EXPECT_TRUE(w.zoomInAction->text().isEmpty());
  EXPECT_EQ(QKeySequence::keyBindings(QKeySequence::ZoomIn), w.zoomInAction->shortcuts());
  EXPECT_EQ(QKeySequence::keyBindings(QKeySequence::ZoomOut), w.zoomOutAction->shortcuts());
  EXPECT_FALSE(w.mainMenu->actions().contains(w.zoomInAction));
  // Connected to the window's zoom commands (disconnect answers whether the connection existed).
  EXPECT_TRUE(QObject::disconnect(w.zoomInAction, &QAction::triggered, &w, &MyMainWindow::zoomIn));
  // Each disconnect also removes the connection for the rest of this test; SetUp builds a new
  // window for the next one.
  EXPECT_TRUE(QObject::disconnect(w.zoomOutAction, &QAction::triggered, &w, &MyMainWindow::zoomOut));
  EXPECT_TRUE(QObject::disconnect(w.saveAlphaAction, &QAction::triggered, &w, &MyMainWindow::doSaveAlpha));
  EXPECT_TRUE(QObject::disconnect(w.loadAlphaAction, &QAction::triggered, &w, &MyMainWindow::doLoadAlpha));
}

TEST_F(MainMenuTest, ZoomShortcutsWorkWhereverTheFocusIs)
{
  MyMainWindow& w = *window;
  w.activateWindow();
  // Shortcuts and focus need an active window; the test stops if it never becomes active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  int zoomIns = 0;
  int zoomOuts = 0;
  QObject::connect(w.zoomInAction, &QAction::triggered, [&zoomIns] { ++zoomIns; });
  QObject::connect(w.zoomOutAction, &QAction::triggered, [&zoomOuts] { ++zoomOuts; });
  // value(0) is the platform's first binding, or an empty sequence when it has none, which the
  // ASSERTs catch.
  const QKeySequence in = QKeySequence::keyBindings(QKeySequence::ZoomIn).value(0);
  const QKeySequence out = QKeySequence::keyBindings(QKeySequence::ZoomOut).value(0);
  ASSERT_FALSE(in.isEmpty());
  ASSERT_FALSE(out.isEmpty());
  // The number box is included because it accepts shortcut overrides for Return, Enter and Esc;
  // the zoom keys must still get through it, as through the slider, a view button and a canvas.
  QWidget* controls[] = {w.okButton, w.brushSizeSlider->slider, w.brushSizeSlider->valueEdit,
                         w.viewButtons[2], w.panes[0]->canvas};
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->metaObject()->className());
    // Each control gets focus, then one zoom-in and one zoom-out press must each trigger their
    // action exactly once.
    control->setFocus(Qt::OtherFocusReason);
    const int ins = zoomIns;
    const int outs = zoomOuts;
    QTest::keySequence(control, in);
    QTest::keySequence(control, out);
    EXPECT_EQ(ins + 1, zoomIns);
    EXPECT_EQ(outs + 1, zoomOuts);
  }
}

TEST_F(MainMenuTest, HelpEntriesOpenHttpsPagesOfTheMaker)
{
  // Collects the addresses the help entries ask to open, in order.
  ZoUrlRecorder opened;
  window->userGuideAction->trigger();
  window->tutorialAction->trigger();
  window->supportAction->trigger();
  window->productAction->trigger();
  // Four entries, four https addresses, in the order they were triggered.
  const QList<QUrl> expected = {QUrl(QStringLiteral("https://quarnlabs.example/pellix/usersguide")),
                                QUrl(QStringLiteral("https://quarnlabs.example/tutorials/pellix.html")),
                                QUrl(QStringLiteral("https://quarnlabs.example/support")),
                                QUrl(QStringLiteral("https://quarnlabs.example/pellix"))};
  EXPECT_EQ(expected, opened.urls);
}

// Without a web browser (the offscreen platform opens none) each help entry says so in a box
// that gives the page's address, rather than doing nothing visible.
TEST_F(MainMenuTest, HelpEntriesWithoutABrowserSaySo)
{
  // The offscreen platform opens no browser, so each entry shows a message box instead.
  QAction* const entries[] = {window->userGuideAction, window->tutorialAction,
                              window->supportAction, window->productAction};
  for (QAction* entry : entries) {
    SCOPED_TRACE(entry->text().toStdString());
    QString text;
    // Armed before the trigger so the box is read and accepted as soon as it opens.
    zoWhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(nullptr, box);
      text = box->text();
      box->accept();
    });
    entry->trigger();
    // The box both says there is no browser and gives the address.
    EXPECT_TRUE(text.contains(QStringLiteral("No web browser"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("https://quarnlabs.example/"))) << text.toStdString();
  }
}

TEST_F(MainMenuTest, AboutBoxHeading)
{
  QString title;
  QString text;
  zoWhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    title = box->windowTitle();
    text = box->text();
    box->accept();
  });
  // The heading, with the version in an h3, must open the text before the first paragraph.
  window->aboutAction->trigger();
  EXPECT_EQ(QStringLiteral("About Quarn Pellix"), title);
  EXPECT_TRUE(text.startsWith(QStringLiteral("<h3>Quarn Pellix V4.0.0</h3><p>"))) << text.toStdString();
}

TEST_F(MainMenuTest, PreferencesAreReReadAfterEitherButton)
{
  // OK: the dialog's boxes reach the window at once.
  QSettings().setValue(QStringLiteral("ENABLE_HQCOMP"), false);
  // OK round: ENABLE_HQCOMP was stored false beforehand and hqCompute ends false, so the engine
  // follows the stored value along with the ticked boxes.
  zoWhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<ZoPreferencesDialog*>(modal);
    ASSERT_NE(nullptr, dialog);
    dialog->stickyModeBox->setChecked(true);
    dialog->wheelZoomBox->setChecked(true);
    dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
  });
  window->preferencesAction->trigger();
  // The dialog's choices reach the window and are stored, ENABLE_STICKYMODE as 1.
  EXPECT_TRUE(window->wheelZoomEnabled);
  EXPECT_TRUE(window->tools.sticky);
  EXPECT_FALSE(gZoLib_p->hqCompute);
  EXPECT_EQ(1, QSettings().value(QStringLiteral("ENABLE_STICKYMODE")).toInt());

  // Cancel: what is stored now is applied, whatever the boxes showed.
  {
    // Stored values opposite to the first round, so the Cancel round can tell re-read values from
    // leftover ones.
    QSettings settings;
    settings.setValue(QStringLiteral("ENABLE_STICKYMODE"), 0);
    settings.setValue(QStringLiteral("ENABLE_MOUSE_WHEEL_ZOOM"), 0);
    settings.setValue(QStringLiteral("ENABLE_HQCOMP"), true);
  }
  zoWhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<ZoPreferencesDialog*>(modal);
    ASSERT_NE(nullptr, dialog);
    // Sticky mode is ticked but cancelled: the window re-reads the stored 0 rather than the box.
    dialog->stickyModeBox->setChecked(true);
    dialog->buttonBox->button(QDialogButtonBox::Cancel)->click();
  });
  window->preferencesAction->trigger();
  EXPECT_FALSE(window->wheelZoomEnabled);
  EXPECT_FALSE(window->tools.sticky);
  EXPECT_TRUE(gZoLib_p->hqCompute);
  EXPECT_EQ(0, QSettings().value(QStringLiteral("ENABLE_STICKYMODE")).toInt());
}

TEST_F(MainMenuTest, BackgroundRefreshFollowsTheShownViews)
{
  MyMainWindow& w = *window;
  // The rule alone: the document's own re-render is kept out, since the pane counts below are
  // set without building panes.
  QObject::disconnect(&w, &MyMainWindow::requestUpdate, w.imageData, &ZoImageData::requestUpdate);
  // A local group of five checkable buttons gives secondViewGroup a checked id without building a
  // second row of panes.
  QButtonGroup second;
  QToolButton secondButtons[5];
  for (int id = 0; id < 5; ++id) {
    secondButtons[id].setCheckable(true);
    second.addButton(&secondButtons[id], id);
  }
  // Each row: the main view id, the pane count, the second row's checked id or -1, and whether
  // switching to the checkerboard asks for a refresh.
  struct Case {
    const char* name;
    int mainView;
    int panes;
    int secondView;  // -1: no second row
    bool refresh;
  };
  // By the table, a refresh comes when the main view is Keep (3) or Cut (4), when two panes show
  // Keep or Cut in the second row, and with four panes; a second row with one pane changes
  // nothing.
  const Case cases[] = {
      {"Trimap", 1, 1, -1, false},       {"Original", 0, 1, -1, false},
      {"Mask", 2, 1, -1, false},         {"Keep", 3, 1, -1, true},
      {"Cut", 4, 1, -1, true},           {"Original and Mask", 0, 2, 2, false},
      {"Original and Keep", 0, 2, 3, true}, {"Trimap and Cut", 1, 2, 4, true},
      {"one pane, second row on Keep", 1, 1, 3, false},
      {"two panes, no second row", 0, 2, -1, false},
      {"four panes", 0, 4, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.viewButtons[c.mainView]->setChecked(true);
    ASSERT_EQ(c.mainView, w.viewGroup->checkedId());
    // paneCount and secondViewGroup are set directly on the window, so no panes are built.
    w.paneCount = c.panes;
    w.secondViewGroup = c.secondView < 0 ? nullptr : &second;
    if (c.secondView >= 0) secondButtons[c.secondView].setChecked(true);
    // Triggering the checkerboard entry is the background change under test.
    const std::vector<QRect> requests = requestsDuring(w, [&w] { w.useCheckerAction->trigger(); });
    // ASSERT stops at the first row that refreshes wrongly, keeping the failure to one case.
    ASSERT_EQ(c.refresh ? 1u : 0u, requests.size());
    if (c.refresh) {
      // A refresh covers the whole 24 x 16 image.
      EXPECT_EQ(QRect(0, 0, kW, kH), requests.front());
    }
  }
  // Restored because `second` and its buttons are destroyed when the test returns, and the window
  // would otherwise keep a pointer to them.
  w.paneCount = 1;
  w.secondViewGroup = nullptr;
}

TEST_F(MainMenuTest, ChosenColourIsStoredAndACancelledDialogKeepsBothKeys)
{
  MyMainWindow& w = *window;
  // A stored colour the later checks expect to survive a cancelled dialog.
  const QColor earlier(1, 2, 3);
  {
    QSettings settings;
    settings.setValue(QStringLiteral("USE_CHECKERBOARD"), true);
    settings.setValue(QStringLiteral("BG_COLOR"), earlier);
  }
  // Cancelled: nothing changes.
  zoWhenModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QColorDialog*>(modal);
    ASSERT_NE(nullptr, dialog);
    // Rejecting the dialog leaves the checkerboard on and both keys as stored.
    dialog->reject();
  });
  w.bgColorAction->trigger();
  EXPECT_TRUE(w.imageData->checkerboard);
  EXPECT_TRUE(QSettings().value(QStringLiteral("USE_CHECKERBOARD")).toBool());
  EXPECT_EQ(earlier, QSettings().value(QStringLiteral("BG_COLOR")).value<QColor>());

  // Chosen while the Trimap view shows: stored and in the document, no re-render; the dialog
  // starts on grey whatever the background is.
  QColor initial;
  zoWhenModal([&initial](QWidget* modal) {
    auto* dialog = qobject_cast<QColorDialog*>(modal);
    ASSERT_NE(nullptr, dialog);
    // The dialog's starting colour is recorded before the new one is chosen.
    initial = dialog->currentColor();
    dialog->setCurrentColor(QColor(10, 200, 30));
    dialog->accept();
  });
  // No requestUpdate: with the Trimap view showing, a background change refreshes nothing.
  EXPECT_TRUE(requestsDuring(w, [&w] { w.chooseBgColorAction->trigger(); }).empty());
  EXPECT_EQ(QColor(Qt::gray), initial);
  EXPECT_FALSE(w.imageData->checkerboard);
  // Compared as vectors so a failure prints all three channels.
  EXPECT_EQ((std::vector<int>{10, 200, 30}),
            (std::vector<int>{w.imageData->bgColour[0], w.imageData->bgColour[1], w.imageData->bgColour[2]}));
  EXPECT_FALSE(QSettings().value(QStringLiteral("USE_CHECKERBOARD")).toBool());
  EXPECT_EQ(QColor(10, 200, 30), QSettings().value(QStringLiteral("BG_COLOR")).value<QColor>());

  // Back to the checkerboard: the colour stays stored.
  w.useCheckerAction->trigger();
  // Switching back to the checkerboard turns the flag on but leaves the chosen colour stored.
  EXPECT_TRUE(w.imageData->checkerboard);
  EXPECT_TRUE(QSettings().value(QStringLiteral("USE_CHECKERBOARD")).toBool());
  EXPECT_EQ(QColor(10, 200, 30), QSettings().value(QStringLiteral("BG_COLOR")).value<QColor>());
}

TEST_F(MainMenuTest, StartupGuideShowsWhateverTheSetting)
{
  // The stored choice not to see it keeps the start-up check quiet.
  window->showFirstTimeUI();
  // The start-up check shows nothing here, yet the menu entry opens exactly one guide.
  EXPECT_TRUE(shownGuides().empty());
  window->startupGuideAction->trigger();
  std::vector<ZOFirstTimeUI*> guides = shownGuides();
  ASSERT_EQ(1u, guides.size());
  // Opened from the menu, the guide's show-again box is ticked and it starts on slide 1.
  EXPECT_TRUE(guides[0]->showAgainBox->isChecked());
  EXPECT_EQ(1, guides[0]->currentSlide);
  guides[0]->skipButton->click();
  EXPECT_TRUE(shownGuides().empty());

  // With the key removed the start-up check does show the guide, its box unticked.
  QSettings().remove(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"));
  window->showFirstTimeUI();
  guides = shownGuides();
  ASSERT_EQ(1u, guides.size());
  EXPECT_FALSE(guides[0]->showAgainBox->isChecked());
  guides[0]->skipButton->click();
}

// A notice open over the window at the first start (what was put back into the photo) is not
// hidden behind the guide: the guide comes once the notice is closed.
TEST_F(MainMenuTest, TheStartupGuideWaitsForANoticeOverTheWindow)
{
  QSettings().remove(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"));
  // open() shows the box window-modal without blocking; WA_DeleteOnClose frees it when Ok closes
  // it.
  auto* notice = new QMessageBox(window.get());
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->setStandardButtons(QMessageBox::Ok);
  notice->open();
  ASSERT_TRUE(notice->isVisible());
  // With the notice up, the start-up check holds the guide back instead of showing it.
  window->showFirstTimeUI();
  EXPECT_TRUE(shownGuides().empty());
  notice->button(QMessageBox::Ok)->click();
  // Closing the notice brings exactly one guide.
  const std::vector<ZOFirstTimeUI*> guides = shownGuides();
  ASSERT_EQ(1u, guides.size());
  guides[0]->skipButton->click();
}

// The box of a map file's save waiting for another program's lock (util-linux flock) is not
// hidden behind the guide either: the start-up check while it waits shows nothing, nor while the
// message of a stopped save shows; the guide comes once the save is done.
TEST_F(MainMenuTest, TheStartupGuideWaitsForASaveWaitingForALock)
{
  const QString key = QStringLiteral("ZO_SHOW_FIRST_TIME_UI");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The map file exists before the save, so there is a file for the other program to lock.
  const QString file = dir.filePath(QStringLiteral("map.tiff"));
  {
    QFile earlier(file);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("the user's earlier mask");
  }
  // Finds the lock-wait progress box by object name, only while it is visible.
  const auto lockBox = []() -> QProgressDialog* {
    for (QWidget* widget : QApplication::allWidgets())
      if (widget->objectName() == QStringLiteral("lockWaitBox") && widget->isVisible())
        return qobject_cast<QProgressDialog*>(widget);
    return nullptr;
  };
  // The first visible top-level message box, or null.
  const auto shownMessage = []() -> QMessageBox* {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(top))
        if (box->isVisible()) return box;
    return nullptr;
  };
  // Two rounds over the same file: the user stops waiting, or the other program lets go of its
  // lock.
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Stop Waiting" : "flock lets go");
    // Holds the file's lock through the external flock program until release.
    ZoTestLockHolder holder(QFile::encodeName(file), ZoTestLockHolder::Kind::kFlockProgram);
    ASSERT_TRUE(holder.held());
    bool waited = false;
    size_t guidesWhileWaiting = 0;
    size_t guidesWhileTold = 0;
    QString told;
    // zoWhenTrue runs the second function once the first returns true, here once the save's
    // lock-wait box is visible.
    zoWhenTrue([&] { return lockBox() != nullptr; },
               [&] {
                 waited = true;
                 // The first start's check, while the save waits.
                 QSettings().remove(key);
                 // The key was just removed, so the start-up check would want the guide; a zero
                 // count shows it is held back while the save waits.
                 window->showFirstTimeUI();
                 guidesWhileWaiting = shownGuides().size();
                 // Releasing the lock lets the waiting save go on.
                 if (!stop) {
                   holder.release();
                   return;
                 }
                 // The message the stopped save ends with, read and closed as a user does.
                 zoWhenTrue([&] { return shownMessage() != nullptr; },
                            [&] {
                              // Runs once the stopped save's message is up: guides counted while
                              // it shows, then the message read and closed.
                              guidesWhileTold = shownGuides().size();
                              told = shownMessage()->text();
                              shownMessage()->button(QMessageBox::Ok)->click();
                            });
                 // Stop Waiting is clicked only after the message watcher is armed, so the message
                 // it brings is caught.
                 for (QPushButton* button : lockBox()->findChildren<QPushButton*>())
                   if (button->text() == QStringLiteral("Stop Waiting")) button->click();
               });
    {
      // Supplies `file` as the answer to the save's file dialog for this scope; doSaveAlpha
      // returns once the save has ended.
      ZoFileAnswers answers({file});
      window->doSaveAlpha();
    }
    // The lock-wait box appeared in this round.
    EXPECT_TRUE(waited);
    EXPECT_EQ(0u, guidesWhileWaiting);
    if (stop) {
      EXPECT_EQ(0u, guidesWhileTold);
      EXPECT_TRUE(told.contains(QStringLiteral("stopped waiting"))) << told.toStdString();
    }
    // Once the save is back in the event loop, the guide.
    EXPECT_TRUE(QTest::qWaitFor([] { return !shownGuides().empty(); }));
    for (ZOFirstTimeUI* guide : shownGuides()) guide->skipButton->click();
    // The key goes back to true before the next round, and the lock is released in the Stop round,
    // where it is still held.
    QSettings().setValue(key, true);
    holder.release();
  }
}

TEST_F(MainMenuTest, UpdateCheckWiring)
{
  // An address the manager refuses keeps the network out of the test.
  {
    QSettings settings;
    // Port 9 on localhost, refused by the manager, keeps the check off the network.
    settings.setValue(QStringLiteral("UPDATE_FILE_URL"), QStringLiteral("http://127.0.0.1:9/u.txt"));
    settings.setValue(QStringLiteral("ENABLE_AUTOUPD"), 1);
  }
  // The start step runs the automatic check (which dates itself before it sends).
  testing::internal::CaptureStderr();
  // The start step with the automatic check on; stderr is captured and dropped to keep the failing
  // check's output out of the log.
  EXPECT_TRUE(window->doPreProcessing(true));
  testing::internal::GetCapturedStderr();
  // The check stores today's date as yyyyMMdd in LAST_AUTOUPD before it sends.
  EXPECT_EQ(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")),
            QSettings().value(QStringLiteral("LAST_AUTOUPD")).toString());

  QString text;
  zoWhenModal([&text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    text = box->text();
    box->accept();
  });
  testing::internal::CaptureStderr();
  // The manual check against the refused address ends in a failure message.
  window->updateAction->trigger();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(QStringLiteral("Check For Update failed"), text);
}

TEST_F(MainMenuTest, ExitQuestionWhileADownloadRuns)
{
  // With no download running, exit needs no question.
  EXPECT_TRUE(window->isOKToExit());
  window->updateManager->downloadInProgress = true;
  QString text;
  zoWhenModal([&text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(nullptr, box);
    text = box->text();
    // No is the default button, so Return in the box keeps the download.
    EXPECT_EQ(box->button(QMessageBox::No), box->defaultButton());
    box->button(QMessageBox::No)->click();
  });
  // Answering No refuses the exit and leaves the download running.
  EXPECT_FALSE(window->isOKToExit());
  EXPECT_EQ(QStringLiteral("Downloading updates"), text);
  EXPECT_TRUE(window->updateManager->downloadInProgress);
  zoWhenModal([](QWidget* modal) {
    qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
  });
  // Answering Yes allows the exit and clears downloadInProgress.
  EXPECT_TRUE(window->isOKToExit());
  EXPECT_FALSE(window->updateManager->downloadInProgress);
}

}  // namespace
