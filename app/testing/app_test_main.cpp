// app_test_main.cpp - main() of every application test executable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "app_test_support.h"
#include "zo_app.h"
#include "zo_identity.h"
#include "zo_improc.h"
#include "zo_trace.h"

namespace {

QTemporaryDir* configHome = nullptr;

// Polls for the active modal widget and runs `action` on it once it is also the active window:
// a dialog is activated from the event loop after it shows, and only then has its focus (where
// keys go, and which some dialogs consult). The wait for the activation is bounded; past it the
// action runs all the same, and whatever it needs of the activation fails there.
void pollForModal(std::function<void(QWidget*)> action, QDeadlineTimer activation)
{
  QTimer::singleShot(10, qApp, [action, activation]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      pollForModal(action, QDeadlineTimer(QDeadlineTimer::Forever));
      return;
    }
    if (!modal->isActiveWindow()) {
      if (activation.isForever()) activation.setRemainingTime(60000);
      if (!activation.hasExpired()) {
        pollForModal(action, activation);
        return;
      }
    }
    action(modal);
  });
}

}  // namespace

QString zoTestConfigFolder()
{
  return configHome ? configHome->path() : QString();
}

QStringList zoTestEngineFolders()
{
  return {QCoreApplication::applicationDirPath()};
}

void zoTestUseRealEngine()
{
  if (!gZoTrace_p) gZoTrace_p = new ZoTrace();
  if (!gZoLib_p) gZoLib_p = new ZoImProc(zoTestEngineFolders());
}

void zoWhenModal(std::function<void(QWidget*)> action)
{
  pollForModal(std::move(action), QDeadlineTimer(QDeadlineTimer::Forever));
}

int main(int argc, char** argv)
{
  // Settings, font caches and data go to a folder of this process, never under HOME.
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  configHome = &home;
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  ::testing::InitGoogleTest(&argc, argv);
  int result;
  {
    ZOApp app(argc, argv);
    // A main window shows the first-start guide (application-modal) a second after it is built
    // unless ZO_SHOW_FIRST_TIME_UI is set: set it in the store the tests use before and after
    // identifying the application (a child process of the application reads the latter), so
    // that no guide covers a test's window. The guide's own tests set the key themselves.
    QSettings().setValue(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"), true);
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral(ZO_ORGANIZATION_NAME),
              QStringLiteral(ZO_APPLICATION_NAME))
        .setValue(QStringLiteral("ZO_SHOW_FIRST_TIME_UI"), true);
    result = RUN_ALL_TESTS();
    delete gZoLib_p;
    gZoLib_p = nullptr;
    delete gZoTrace_p;
    gZoTrace_p = nullptr;
  }
  configHome = nullptr;
  return result;
}
