// app_test_support.h - helpers shared by the application's tests.
//
// Every application test executable links app_test_main.cpp, whose main() first points
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at a temporary folder (so no test writes
// settings under HOME), selects the offscreen platform when none is chosen, and builds the one
// ZOApp of the process before running the tests. It stores ZO_SHOW_FIRST_TIME_UI = true, so
// that a main window shows no first-start guide unless a test removes the key.
#ifndef APP_TEST_SUPPORT_H
#define APP_TEST_SUPPORT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QWidget;

// The temporary folder that holds the test process's settings (XDG_CONFIG_HOME).
QString zoTestConfigFolder();

// The folders where the tests find the real engine (libzoipellix40.so beside the tests).
QStringList zoTestEngineFolders();

// Makes sure gZoTrace_p and gZoLib_p exist, the binding over the real engine. Throws the
// binding's text when the engine cannot be loaded.
void zoTestUseRealEngine();

// Runs `action` on the next modal widget as soon as one is active and has become the active
// window, as a user meets it (polled from the event loop). Use it before a call that shows a
// modal dialog; the action must close the dialog. The wait is the calling test's: when no modal
// widget shows within 60 s, or the test ends first, the wait ends and the test fails, so a dialog
// that comes later is never answered on its behalf.
void zoWhenModal(std::function<void(QWidget*)> action);

// Runs `step` from the event loop once `condition` holds, looking every 10 ms.
void zoWhenTrue(const std::function<bool()>& condition, const std::function<void()>& step);

// Sets the environment variable `name` to `value` for as long as it lives, then gives it back
// the value it had (or unsets it when it had none), also when a failed assertion ends the test
// early.
class ZoScopedEnv {
 public:
  ZoScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name))
  {
    qputenv(name, value);
  }
  ~ZoScopedEnv()
  {
    if (old_.isNull()) {
      qunsetenv(name_);
    } else {
      qputenv(name_, old_);
    }
  }
  ZoScopedEnv(const ZoScopedEnv&) = delete;
  ZoScopedEnv& operator=(const ZoScopedEnv&) = delete;

 private:
  const char* name_;
  QByteArray old_;
};

#endif
