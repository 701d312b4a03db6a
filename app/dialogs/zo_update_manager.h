// zo_update_manager.h - the update check: fetches the maker's update file over https, compares
// its version with the running one as text and, when the file's version sorts after it, offers
// the maker's downloads page.
//
// The check runs automatically at most once a calendar day when ENABLE_AUTOUPD is set (it then
// speaks only to offer an update), or interactively from the window's "Check for Updates..."
// (it then also reports that there is no update and every failure). The update file's address
// is the setting UPDATE_FILE_URL, by default ZO_DEFAULT_UPDATE_FILE_URL (zo_web_links.h); an
// address that is not https is refused. A check that gets no answer within 30 seconds fails,
// and an answer above 64 KiB is not parsed.
//
// The manager also handles a completed download of an installer on its second network access
// manager, on which nothing in the application issues a request: the finished download can be
// saved to a file; "Install" opens the downloads page and never opens or runs the file.
#ifndef ZO_UPDATE_MANAGER_H
#define ZO_UPDATE_MANAGER_H

#include <QObject>
#include <QString>
#include <QUrl>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressDialog;

// What the update manager needs of the main window.
class ZoUpdateClient {
 public:
  virtual ~ZoUpdateClient() = default;
  // Shows the window's progress bar for the range 0..total at done; hides it once done reaches
  // total. Lets the event loop run without user input.
  virtual void doProgressProc(long done, long total) = 0;
  // Ends the editing run as cancelled and closes the window.
  virtual void cancelClicked() = 0;
};

class ZoUpdateManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTransferTimeoutMs = 30000;
  static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

  // A manager reporting to `window` (not owned; it must outlive the manager). No parent.
  explicit ZoUpdateManager(ZoUpdateClient* window);

  // Starts a check: automatic (gated by ENABLE_AUTOUPD and LAST_AUTOUPD, silent unless there is
  // an update) or interactive. Returns at once; the answer arrives at autoUpd_Parse.
  void doUpdate(bool automatic);

  // Writes everything `data` still holds to `filename`, through a temporary file that replaces
  // the target only when every byte was written. False, with one line on standard error, when
  // the file cannot be opened or written in full; an existing file is then left as it was.
  bool saveToDisk(const QString& filename, QIODevice* data);

  // The address of the update file (the setting UPDATE_FILE_URL or the default).
  static QUrl updateFileUrl();

  // For tests against a server on the loopback interface only, never called by the application:
  // plain http addresses of this machine (localhost, 127.0.0.0/8, ::1) are accepted too, and a
  // check fails after `timeoutMs` milliseconds without an answer.
  void allowPlainHttpForTesting(int timeoutMs);

  ZoUpdateClient* mainWindow;
  QString currentVersion;
  QString newestVersion;
  QString downloadFileName;
  QString productName;  // the update file's root name, "Quarn" written "Quarn "
  QNetworkAccessManager* checkManager;
  QNetworkAccessManager* downloadManager;
  QNetworkReply* downloadReply = nullptr;
  QProgressDialog* progressWindow = nullptr;
  bool interactive = true;
  bool downloadInProgress = false;

 public slots:
  // The update file's answer.
  void autoUpd_Parse(QNetworkReply* updXml);
  // A completed download: "Download completed" with Install (opens the downloads page), Save
  // (asks for a file and writes the download there) and Cancel.
  void autoUpd_downloadFinished(QNetworkReply* reply);
  // The download progress window's value: 100 when done reaches total (or total is unknown),
  // else done / total x 100, truncated.
  void autoUpd_Progress(qint64 done, qint64 total);
  // Gives a running download up.
  void autoUpd_cancelled();

 private:
  // Sends the request for the update file; false (after telling an interactive user why) when
  // the address is refused.
  bool sendCheck();
  // A modal box without parent; the icon unless `withIcon` is false.
  void showBox(const QString& text, const QString& informative, bool withIcon = true);
  void showInternalError();

  bool plainHttpAllowed = false;
  int transferTimeoutMs = kTransferTimeoutMs;
};

#endif
