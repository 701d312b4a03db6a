// zo_app.cpp - Space routing and failure capture of the application object.
#include "zo_app.h"

#include <QKeyEvent>
#include <QThread>

ZOApp::ZOApp(int& argc, char** argv) : QApplication(argc, argv)
{
  // QApplication has taken its own options out of argv and counted the rest in argc.
  for (int i = 0; i < argc; ++i) argumentBytes_.append(QByteArray(argv[i]));
}

ZOApp::~ZOApp() = default;

ZOApp* ZOApp::instance()
{
  return qobject_cast<ZOApp*>(QCoreApplication::instance());
}

void ZOApp::setMainWindow(QObject* newWindow)
{
  window = newWindow;
}

bool ZOApp::notify(QObject* receiver, QEvent* event)
{
  try {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && window &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
      // The cast fails once the window's own part is destroyed, so a window being deleted
      // gets no keys either.
      if (auto* target = dynamic_cast<ZoSpaceKeyReceiver*>(window.data())) {
        const bool pressed = type == QEvent::KeyPress;
        const bool taken = static_cast<QKeyEvent*>(event)->isAutoRepeat()
                               ? target->spaceKeyRepeated(pressed)
                               : target->spaceKey(pressed);
        if (taken) return true;
      }
    }
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (!failure) failure = std::current_exception();
    // Only when a loop runs: exit() with none running would make the next dialog's loop (the
    // error report's) return at once.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(1);
    return true;
  }
}

void ZOApp::rethrowFailure()
{
  if (!failure) return;
  std::exception_ptr kept = failure;
  failure = nullptr;
  std::rethrow_exception(kept);
}

int ZOApp::runLoop()
{
  rethrowFailure();
  const int result = exec();
  rethrowFailure();
  return result;
}
