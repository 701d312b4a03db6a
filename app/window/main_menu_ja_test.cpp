// The window's menus under the Japanese locale (this program runs with LC_ALL=ja_JP.UTF-8): no
// update manager, no "Check for Updates..." entry and no automatic check.
#include <gtest/gtest.h>

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QSettings>

#include <memory>
#include <vector>

#include "app_test_support.h"
#include "my_main_window.h"
#include "zo_startup.h"

namespace {

TEST(MainMenuJapanese, NoUpdateCheckInTheJapaneseLocale)
{
  ASSERT_EQ(QStringLiteral("ja_JP"), QLocale::system().name()) << "run with LC_ALL=ja_JP.UTF-8";
  zoIdentifyApplication();
  zoTestUseRealEngine();
  const int w = 8;
  const int h = 6;
  std::vector<uchar> argb(size_t(w * h * 4), 200);
  std::vector<uchar> mask(size_t(w * h), 255);
  MyMainWindow window(w, h, argb.data(), w * 4, mask.data(), w);
  EXPECT_FALSE(MyMainWindow::updatesOffered());
  EXPECT_EQ(nullptr, window.updateManager);
  EXPECT_EQ(nullptr, window.updateAction);

  QStringList shown;
  for (QAction* action : window.mainMenu->actions())
    shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
  ASSERT_EQ(13, shown.size());
  EXPECT_EQ(QStringLiteral("Preferences..."), shown[0]);
  EXPECT_EQ(QStringLiteral("-"), shown[1]);
  EXPECT_EQ(QStringLiteral("Set Background Color ..."), shown[2]);
  EXPECT_EQ(QStringLiteral("Startup Guide..."), shown.back());
  EXPECT_FALSE(shown.contains(QStringLiteral("Check for Updates...")));

  // The start step starts no check, and the exit question never comes.
  QSettings settings;
  settings.setValue(QStringLiteral("ENABLE_AUTOUPD"), 1);
  settings.remove(QStringLiteral("LAST_AUTOUPD"));
  EXPECT_TRUE(window.doPreProcessing(true));
  EXPECT_FALSE(settings.contains(QStringLiteral("LAST_AUTOUPD")));
  EXPECT_TRUE(window.isOKToExit());
  settings.remove(QStringLiteral("ENABLE_AUTOUPD"));
}

}  // namespace
