// url_recorder.h - catches the addresses the application hands to the system's default opener
// (QDesktopServices::openUrl), so that tests never start a browser or a file viewer.
#ifndef URL_RECORDER_H
#define URL_RECORDER_H

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// While it lives, every "http", "https" and "file" address opened is recorded instead.
class ZoUrlRecorder : public QObject {
  Q_OBJECT

 public:
  ZoUrlRecorder()
  {
    for (const char* scheme : {"http", "https", "file"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
  }
  ~ZoUrlRecorder() override
  {
    for (const char* scheme : {"http", "https", "file"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.append(url); }
};

#endif
