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

#include <algorithm>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "zo_app.h"
#include "zo_identity.h"
#include "zo_improc.h"
#include "zo_trace.h"

namespace {

QTemporaryDir* configHome = nullptr;

// How long zoWhenModal waits for a modal widget to show, and then for it to become the active
// window. A dialog shows as soon as the call that opens it runs; the bounds only end waits whose
// dialog never comes (or never gets the focus).
constexpr int kModalAppearanceMs = 60000;
constexpr int kModalActivationMs = 60000;

// One zoWhenModal: the test that armed it (null outside a test) and whether it has ended, by
// answering a dialog, by giving up, or because its test ended.
struct ModalWait {
  const ::testing::TestInfo* test = nullptr;
  bool finished = false;
};

// Waits armed and not yet finished.
std::vector<std::shared_ptr<ModalWait>> gModalWaits;

void finish(const std::shared_ptr<ModalWait>& wait)
{
  wait->finished = true;
  gModalWaits.erase(std::remove(gModalWaits.begin(), gModalWaits.end(), wait), gModalWaits.end());
}

// Polls for the active modal widget and runs `action` on it once it is also the active window:
// a dialog is activated from the event loop after it shows, and only then has its focus (where
// keys go, and which some dialogs consult). The wait for the activation is bounded; past it the
// action runs all the same, and whatever it needs of the activation fails there. A wait that sees
// no modal widget before `appearance` expires ends and fails the test that armed it.
void pollForModal(std::shared_ptr<ModalWait> wait, std::function<void(QWidget*)> action,
                  QDeadlineTimer appearance, QDeadlineTimer activation)
{
  QTimer::singleShot(10, qApp, [wait, action, appearance, activation]() mutable {
    if (wait->finished) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (appearance.hasExpired()) {
        finish(wait);
        ADD_FAILURE() << "no modal dialog appeared within " << kModalAppearanceMs / 1000
                      << " s of zoWhenModal";
        return;
      }
      pollForModal(wait, action, appearance, QDeadlineTimer(QDeadlineTimer::Forever));
      return;
    }
    if (!modal->isActiveWindow()) {
      if (activation.isForever()) activation.setRemainingTime(kModalActivationMs);
      if (!activation.hasExpired()) {
        pollForModal(wait, action, appearance, activation);
        return;
      }
    }
    finish(wait);
    action(modal);
  });
}

// Ends the waits of a test that ends before their dialog came, and fails that test: a dialog
// shown later, by another test, is never answered by them.
class ModalWaitListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override
  {
    const std::vector<std::shared_ptr<ModalWait>> waits = gModalWaits;
    for (const std::shared_ptr<ModalWait>& wait : waits) {
      if (wait->test != &test) continue;
      finish(wait);
      ADD_FAILURE() << "the test ended before the modal dialog it waited for (zoWhenModal) came";
    }
  }
};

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

void zoWhenTrue(const std::function<bool()>& condition, const std::function<void()>& step)
{
  QTimer::singleShot(10, qApp, [condition, step]() {
    if (condition()) {
      step();
    } else {
      zoWhenTrue(condition, step);
    }
  });
}

void zoWhenModal(std::function<void(QWidget*)> action)
{
  auto wait = std::make_shared<ModalWait>();
  wait->test = ::testing::UnitTest::GetInstance()->current_test_info();
  gModalWaits.push_back(wait);
  pollForModal(wait, std::move(action), QDeadlineTimer(kModalAppearanceMs),
               QDeadlineTimer(QDeadlineTimer::Forever));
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
  // Appended last, so its end-of-test check runs before the printer reports the test (the end
  // events reach the listeners in reverse order).
  ::testing::UnitTest::GetInstance()->listeners().Append(new ModalWaitListener);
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
