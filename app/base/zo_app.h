// zo_app.h - the application object.
//
// ZOApp routes the Space key to the main window (the temporary pan) before any widget sees it,
// and keeps exceptions from crossing Qt's frames: notify catches every failure of event
// delivery, keeps the first one and ends every running event loop; runLoop, which the
// application uses in place of exec(), throws the kept failure again once the loop is left. It
// also keeps the program's arguments as the system's bytes, since a file's name need not be
// UTF-8 and QCoreApplication::arguments() cannot hold such a name.
#ifndef ZO_APP_H
#define ZO_APP_H

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QPointer>

#include <exception>

// What the application object needs of the main window: the Space key. spaceKey answers true
// when the window used the key; the event then reaches no widget.
class ZoSpaceKeyReceiver {
 public:
  virtual ~ZoSpaceKeyReceiver() = default;
  virtual bool spaceKey(bool pressed) = 0;
  // The same for the key repeats of a held Space (on X11 a release and a press each); by
  // default they count as presses and releases.
  virtual bool spaceKeyRepeated(bool pressed) { return spaceKey(pressed); }
};

class ZOApp : public QApplication {
  Q_OBJECT

 public:
  ZOApp(int& argc, char** argv);
  ~ZOApp() override;

  // The program's arguments as the system gave them, the program's name first, after Qt took
  // its own options: the bytes of argv, a name that is not UTF-8 as it is.
  const QList<QByteArray>& argumentBytes() const { return argumentBytes_; }

  // Delivers an event. A Space press or release is first offered to the main window; any
  // failure thrown while delivering is caught, the first one kept and every running event loop
  // told to exit. The event then counts as handled.
  bool notify(QObject* receiver, QEvent* event) override;

  // The window that receives the Space key: a QObject that also implements
  // ZoSpaceKeyReceiver (anything else gets no keys). Not owned; watched, so the routing stops
  // safely when the window is deleted. Null stops the routing.
  void setMainWindow(QObject* window);
  QObject* mainWindow() const { return window.data(); }

  // Runs the event loop in place of exec(). Throws the failure kept by notify: at once when
  // one is already kept, else after the loop ends. A thrown failure is no longer kept.
  // Returns exec()'s answer otherwise.
  int runLoop();

  // True while a failure is kept.
  bool hasFailure() const { return static_cast<bool>(failure); }

  // The running ZOApp, or null when the application object is not a ZOApp.
  static ZOApp* instance();

 private:
  void rethrowFailure();

  QPointer<QObject> window;
  std::exception_ptr failure;
  QList<QByteArray> argumentBytes_;
};

#endif
