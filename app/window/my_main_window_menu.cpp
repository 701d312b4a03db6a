// MyMainWindow: the MENU button's menu and its entries (preferences, update check, help pages,
// About, the start-up guide), the window-wide zoom actions, and the background colour of the
// Keep and Cut views.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QColor>
#include <QColorDialog>
#include <QDesktopServices>
#include <QImage>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QWhatsThis>

#include "my_main_window.h"
#include "window_settings.h"
#include "zo_checked_settings.h"
#include "zo_first_time_ui.h"
#include "zo_image_data.h"
#include "zo_preferences_dialog.h"
#include "zo_update_manager.h"
#include "zo_web_links.h"

bool MyMainWindow::updatesOffered()
{
  return QLocale::system().name() != QLatin1String("ja_JP");
}

void MyMainWindow::createActions()
{
  auto action = [this](const QString& text, void (MyMainWindow::*slot)()) {
    auto* a = new QAction(text, this);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  preferencesAction = action(tr("Preferences..."), &MyMainWindow::doPreferences);
  if (updatesOffered()) updateAction = action(tr("Check for Updates..."), &MyMainWindow::checkForUpdate);
  userGuideAction = action(tr("Users Guide..."), &MyMainWindow::getUserGuide);
  tutorialAction = action(tr("Tutorials..."), &MyMainWindow::goToTutorialUrl);
  supportAction = action(tr("Tech Support..."), &MyMainWindow::goToSupportUrl);
  productAction = action(tr("Product Info..."), &MyMainWindow::goToProductUrl);
  aboutAction = action(tr("About..."), &MyMainWindow::doAbout);
  startupGuideAction = action(tr("Startup Guide..."), &MyMainWindow::forcedShowFirstTimeUI);
  bgColorAction = action(tr("Set Background Color ..."), &MyMainWindow::doChangeBGColor);
  bgColorAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
  saveAlphaAction = action(tr("Save Trimap/Mask ..."), &MyMainWindow::doSaveAlpha);
  saveAlphaAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
  loadAlphaAction = action(tr("Load Trimap/Mask ..."), &MyMainWindow::doLoadAlpha);
  loadAlphaAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));

  // Without text and in no menu: added to the window, their shortcuts work wherever the focus
  // is inside it.
  zoomInAction = new QAction(this);
  zoomInAction->setShortcuts(QKeySequence::ZoomIn);
  connect(zoomInAction, &QAction::triggered, this, &MyMainWindow::zoomIn);
  addAction(zoomInAction);
  zoomOutAction = new QAction(this);
  zoomOutAction->setShortcuts(QKeySequence::ZoomOut);
  connect(zoomOutAction, &QAction::triggered, this, &MyMainWindow::zoomOut);
  addAction(zoomOutAction);

  useCheckerAction = action(tr("Use Checker background"), &MyMainWindow::resetBGColor);
  chooseBgColorAction = action(tr("Choose Background Color..."), &MyMainWindow::doChangeBGColor);
}

void MyMainWindow::createMenu()
{
  mainMenu = new QMenu(this);
  mainMenu->addAction(preferencesAction);
  if (updateAction) mainMenu->addAction(updateAction);
  mainMenu->addSeparator();
  mainMenu->addAction(bgColorAction);
  mainMenu->addAction(saveAlphaAction);
  mainMenu->addAction(loadAlphaAction);
  mainMenu->addSeparator();
  whatsThisAction = QWhatsThis::createAction(this);
  mainMenu->addAction(whatsThisAction);
  mainMenu->addAction(userGuideAction);
  mainMenu->addAction(tutorialAction);
  mainMenu->addAction(supportAction);
  mainMenu->addAction(productAction);
  mainMenu->addAction(aboutAction);
  mainMenu->addAction(startupGuideAction);
  menuButton->setMenu(mainMenu);

  bgColorMenu->addAction(useCheckerAction);
  bgColorMenu->addAction(chooseBgColorAction);
}

void MyMainWindow::showFirstTimeUI()
{
  if (zo::prefs::CheckedSettings()->value(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"), false).toBool())
    return;
  // A window closed meanwhile (OK saved while the guide waited) gets no guide.
  if (!isVisible()) return;
  // A box open over the window is read or answered first: a notice (what was put back, what a
  // save leaves out), the box of a save waiting for another's lock, or the message a save ends
  // with. The guide, a window of its own, would cover it; it comes once that box is gone.
  for (QDialog* box : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!box->isVisible()) continue;
    if (qobject_cast<QMessageBox*>(box)) {
      connect(box, &QDialog::finished, this, &MyMainWindow::showFirstTimeUI,
              Qt::SingleShotConnection);
      return;
    }
    if (box->objectName() == QLatin1String("lockWaitBox")) {
      // The wait's box goes inside the save, which may then tell its outcome in a message of its
      // own: the guide looks again once the save is back in the event loop.
      connect(box, &QObject::destroyed, this, &MyMainWindow::showFirstTimeUI,
              Qt::QueuedConnection);
      return;
    }
  }
  if (auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
    connect(message, &QDialog::finished, this, &MyMainWindow::showFirstTimeUI,
            Qt::SingleShotConnection);
    return;
  }
  forcedShowFirstTimeUI();
}

void MyMainWindow::forcedShowFirstTimeUI()
{
  // Closing only hides the guide; it lives until the application ends.
  auto* guide = new ZOFirstTimeUI();
  // A file run's OK saves the photo; a host run's returns to the photo editor.
  if (resultWriter) guide->setEnding(ZOFirstTimeUI::Ending::File);
  guide->show();
}

void MyMainWindow::doPreferences()
{
  {
    ZoPreferencesDialog dialog;
    dialog.exec();
  }
  // The switches read as at the window's start (WindowSettings), so that a cancelled dialog leaves
  // them as they were, whatever the store holds.
  const zo::prefs::CheckedSettings store;
  const WindowSettings settings(*store);
  setHQCompute(WindowSettings::toBool(store->value(QStringLiteral("ENABLE_HQCOMP")), true));
  setStickyMode(settings.stickyMode());
  wheelZoomEnabled = settings.wheelZoom();
}

void MyMainWindow::checkForUpdate()
{
  if (updateManager) updateManager->doUpdate(false);
}

void MyMainWindow::openWebPage(const QUrl& url, const QString& title)
{
  if (QDesktopServices::openUrl(url)) return;
  QMessageBox::information(this, title,
                           tr("No web browser could be opened for this page. Its address is:\n%1")
                               .arg(url.toString()));
}

void MyMainWindow::getUserGuide()
{
  openWebPage(zoMakerPageUrl(QStringLiteral("/pellix/usersguide")), tr("Users Guide"));
}

void MyMainWindow::goToTutorialUrl()
{
  openWebPage(zoMakerPageUrl(QStringLiteral("/tutorials/pellix.html")), tr("Tutorials"));
}

void MyMainWindow::goToSupportUrl()
{
  openWebPage(zoMakerPageUrl(QStringLiteral("/support")), tr("Support"));
}

void MyMainWindow::goToProductUrl()
{
  openWebPage(zoMakerPageUrl(QStringLiteral("/pellix")), tr("Quarn Pellix"));
}

void MyMainWindow::doAbout()
{
  QMessageBox::about(
      this, tr("About Quarn Pellix"),
      tr("<h3>Quarn Pellix V4.0.0</h3><p>Copyright &copy; QuarnLabs. All rights reserved. "
         "Quarn Pellix is a trademark of QuarnLabs.</p>"));
}

void MyMainWindow::doChangeBGColor()
{
  const QColor colour = QColorDialog::getColor(Qt::gray, this);
  if (colour.isValid()) {
    imageData->bgColour[0] = static_cast<unsigned char>(colour.red());
    imageData->bgColour[1] = static_cast<unsigned char>(colour.green());
    imageData->bgColour[2] = static_cast<unsigned char>(colour.blue());
    imageData->setBGToCheckerBoard(false);
    const zo::prefs::CheckedSettings settings;
    if (settings.writable()) {
      settings->setValue(QStringLiteral("BG_COLOR"), colour);
      settings->setValue(QStringLiteral("USE_CHECKERBOARD"), false);
    }
    refreshBackground();
  }
  setFocus(Qt::OtherFocusReason);
}

void MyMainWindow::resetBGColor()
{
  imageData->setBGToCheckerBoard(true);
  const zo::prefs::CheckedSettings settings;
  if (settings.writable()) settings->setValue(QStringLiteral("USE_CHECKERBOARD"), true);
  refreshBackground();
}

void MyMainWindow::refreshBackground()
{
  auto showsBackground = [](const QButtonGroup* group) {
    return group && (group->checkedId() == 3 || group->checkedId() == 4);
  };
  // Four panes always include a Keep view.
  const bool refresh = showsBackground(viewGroup) ||
                       (paneCount == 2 && showsBackground(secondViewGroup)) || paneCount == 4;
  if (!refresh) return;
  QRect whole(0, 0, imageData->sharedImage->width(), imageData->sharedImage->height());
  emit requestUpdate(whole);
}
