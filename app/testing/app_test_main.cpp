// app_test_main.cpp - main() of every application test executable.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "app_test_support.h"
#include "zo_app.h"
#include "zo_improc.h"
#include "zo_trace.h"

namespace {

QTemporaryDir* configHome = nullptr;

void pollForModal(std::function<void(QWidget*)> action)
{
  QTimer::singleShot(10, qApp, [action]() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      action(modal);
    } else {
      pollForModal(action);
    }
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
  pollForModal(std::move(action));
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
    result = RUN_ALL_TESTS();
    delete gZoLib_p;
    gZoLib_p = nullptr;
    delete gZoTrace_p;
    gZoTrace_p = nullptr;
  }
  configHome = nullptr;
  return result;
}
