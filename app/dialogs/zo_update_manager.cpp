// The update check's request and answer, and the handling of a completed download.
#include "zo_update_manager.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QTextDocument>
#include <QWidget>

#include <cmath>
#include <cstdio>

#include "zo_checked_settings.h"
#include "zo_file_dialog.h"
#include "zo_identity.h"
#include "zo_preferences_dialog.h"
#include "zo_web_links.h"

namespace {

const char kOversized[] = "zoOversized";

// Text that came from the network or from the settings goes into a box as plain text, so that
// markup in it is shown literally.
QString escaped(const QString& text)
{
  return Qt::convertFromPlainText(text);
}

}  // namespace

ZoUpdateManager::ZoUpdateManager(ZoUpdateClient* window)
    : QObject(nullptr),
      mainWindow(window),
      currentVersion(QStringLiteral(ZO_APPLICATION_VERSION)),
      checkManager(new QNetworkAccessManager(this)),
      downloadManager(new QNetworkAccessManager(this))
{
  connect(checkManager, &QNetworkAccessManager::finished, this, &ZoUpdateManager::autoUpd_Parse);
  connect(downloadManager, &QNetworkAccessManager::finished, this,
          &ZoUpdateManager::autoUpd_downloadFinished);
}

QUrl ZoUpdateManager::updateFileUrl()
{
  return QUrl(zo::prefs::CheckedSettings()
                  ->value(QStringLiteral("UPDATE_FILE_URL"), QStringLiteral(ZO_DEFAULT_UPDATE_FILE_URL))
                  .toString());
}

void ZoUpdateManager::allowPlainHttpForTesting(int timeoutMs)
{
  plainHttpAllowed = true;
  transferTimeoutMs = timeoutMs;
}

void ZoUpdateManager::doUpdate(bool automatic)
{
  interactive = !automatic;
  if (automatic) {
    const zo::prefs::CheckedSettings store;
    QSettings& settings = *store;
    // Only when the user ticked "Enable Auto-Update": the key read as the preferences dialog
    // shows it, off when absent.
    if (ZoPreferencesDialog::storedInt(settings, QStringLiteral("ENABLE_AUTOUPD"), 0) != 1) return;
    // Without a record of today's check (the file cannot be written) the check waits.
    if (!store.writable()) return;
    const QDate last = QDate::fromString(
        settings.value(QStringLiteral("LAST_AUTOUPD"), QStringLiteral("20100101")).toString(),
        QStringLiteral("yyyyMMdd"));
    const QDate today = QDate::currentDate();
    // Text that is no date counts as the earliest date.
    if (last.isValid() && today <= last) return;
    // Stored before the request, so that a failed check is not repeated the same day.
    settings.setValue(QStringLiteral("LAST_AUTOUPD"), today.toString(QStringLiteral("yyyyMMdd")));
    settings.sync();
    sendCheck();
    return;
  }
  if (downloadInProgress) {
    showBox(QStringLiteral("Download already started"),
            tr("Download of the update is already started and is not finished yet.\n"));
    return;
  }
  if (sendCheck()) mainWindow->doProgressProc(10, 100);
}

bool ZoUpdateManager::sendCheck()
{
  const QUrl url = updateFileUrl();
  const QString scheme = url.scheme();
  // Plain http only for a test's server on this machine.
  const bool loopback = url.host() == QLatin1String("localhost") ||
                        QHostAddress(url.host()).isLoopback();
  const bool accepted = url.isValid() && !url.host().isEmpty() &&
                        (scheme == QLatin1String("https") ||
                         (plainHttpAllowed && loopback && scheme == QLatin1String("http")));
  if (!accepted) {
    const QString reason =
        tr("The update address \"%1\" is refused: updates are only fetched over https")
            .arg(url.toString());
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    if (interactive)
      showBox(QStringLiteral("Check For Update failed"), escaped(tr("%1. \n").arg(reason)));
    return false;
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(transferTimeoutMs);
  QNetworkReply* reply = checkManager->get(request);
  // An answer above the limit is given up at once rather than held in memory.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxAnswerBytes && !reply->property(kOversized).toBool()) {
      reply->setProperty(kOversized, true);
      reply->abort();
    }
  });
  return true;
}

void ZoUpdateManager::showBox(const QString& text, const QString& informative, bool withIcon)
{
  QMessageBox box;
  if (withIcon) box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(text);
  box.setInformativeText(informative);
  box.exec();
}

void ZoUpdateManager::showInternalError()
{
  if (!interactive) return;
  showBox(QStringLiteral("Check For Update failed"),
          tr("The software has encountered an internal error with checking for updates. \n"),
          false);
}

void ZoUpdateManager::autoUpd_Parse(QNetworkReply* updXml)
{
  // The reply belongs to the check manager; it goes once this handler is done.
  updXml->deleteLater();
  mainWindow->doProgressProc(100, 100);

  QByteArray body;
  bool oversized = updXml->property(kOversized).toBool();
  if (!oversized && updXml->error() == QNetworkReply::NoError) {
    body = updXml->read(kMaxAnswerBytes + 1);
    oversized = body.size() > kMaxAnswerBytes;
  }
  if (oversized) {
    showInternalError();
    return;
  }
  if (updXml->error() != QNetworkReply::NoError) {
    if (interactive) {
      // Only the transfer time-out cancels a check.
      const QString reason = updXml->error() == QNetworkReply::OperationCanceledError
                                 ? tr("The update server did not answer")
                                 : updXml->errorString();
      showBox(QStringLiteral("Check For Update failed"), escaped(tr("%1. \n").arg(reason)));
    }
    return;
  }

  QDomDocument document;
  if (!document.setContent(body)) {
    showInternalError();
    return;
  }
  const QDomElement root = document.documentElement();
  productName = root.tagName();
  productName.replace(QStringLiteral("Quarn"), QStringLiteral("Quarn "));
  if (root.tagName() != QLatin1String("QuarnPellix")) {
    std::fprintf(stderr, "%s is Not a QuarnPellixupdate file, \n",
                 productName.toLocal8Bit().constData());
    return;
  }
  const QDomNode first = root.firstChild();
  if (first.isNull() || !first.isElement() || first.nodeName() != QLatin1String("version")) return;
  newestVersion = first.toElement().text();
  // An ordinal comparison of the texts, not a numeric one.
  if (!(currentVersion < newestVersion)) {
    if (interactive)
      showBox(QStringLiteral("Updates Not Available"),
              tr("You are running the latest version of the software. \n"));
    return;
  }
  const QDomNode next = first.nextSibling();
  const QString notes = next.isElement() && next.nodeName() == QLatin1String("notes")
                            ? next.toElement().text()
                            : QString();

  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(QStringLiteral("Updates Available"));
  box.setInformativeText(
      escaped(tr("Do you want to download version V%1 from our download site?").arg(newestVersion)));
  // Detailed text is always shown as plain text.
  box.setDetailedText(notes);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  if (box.exec() == QMessageBox::Yes)
    QDesktopServices::openUrl(zoMakerPageUrl(QStringLiteral("/downloads")));
}

void ZoUpdateManager::autoUpd_downloadFinished(QNetworkReply* reply)
{
  if (progressWindow) progressWindow->close();
  if (reply->error() != QNetworkReply::NoError) {
    if (downloadInProgress) {
      showBox(QStringLiteral("Download Failed"),
              escaped(tr("Download of the update has encountered a problem. \nPlease refer to the "
                         "error message below for possible cause. \n%1")
                          .arg(reply->errorString())));
      autoUpd_cancelled();
    }
    // The reply ends here as on the other path: it goes once this handler is done.
    if (downloadReply == reply) downloadReply = nullptr;
    reply->deleteLater();
    return;
  }
  downloadInProgress = false;
  downloadFileName = QFileInfo(reply->url().path()).fileName();
  if (downloadFileName.isEmpty()) downloadFileName = QStringLiteral("download");

  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
  box.setText(QStringLiteral("Download completed"));
  box.setInformativeText(
      escaped(tr("The update %1 is completely downloaded. \nClick Install button to exit the "
                 "plug-in and install the update, \nor click Save button to save the file.")
                  .arg(downloadFileName)));
  QPushButton* install = box.addButton(tr("Install"), QMessageBox::ActionRole);
  QPushButton* save = box.addButton(tr("Save"), QMessageBox::ActionRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(install);
  box.exec();
  if (box.clickedButton() == save) {
    const QString start = QDir::homePath() + QDir::separator() + QStringLiteral("Desktop") +
                          QDir::separator() + downloadFileName;
    QWidget* parent = dynamic_cast<QWidget*>(mainWindow);
    const QString fileName =
        zoAskFileName({ZoFileQuestion::Save, parent, tr("Save File"), start, QString()});
    saveToDisk(fileName, reply);
  } else if (box.clickedButton() == install) {
    // The installer is never opened from here: the user fetches it from the downloads page.
    QDesktopServices::openUrl(zoMakerPageUrl(QStringLiteral("/downloads")));
  }
  if (downloadReply == reply) downloadReply = nullptr;
  reply->deleteLater();
}

void ZoUpdateManager::autoUpd_Progress(qint64 done, qint64 total)
{
  if (!progressWindow) return;
  // An unknown total (-1, or 0) counts as done.
  if (total <= 0 || done >= total) {
    progressWindow->setValue(100);
  } else {
    progressWindow->setValue(int(std::trunc(double(done) / double(total) * 100.0)));
  }
}

void ZoUpdateManager::autoUpd_cancelled()
{
  downloadInProgress = false;
  if (downloadReply) downloadReply->abort();
  if (progressWindow) progressWindow->close();
}

bool ZoUpdateManager::saveToDisk(const QString& filename, QIODevice* data)
{
  QSaveFile file(filename);
  auto fail = [&file, &filename](const QString& reason) {
    std::fprintf(stderr, "Could not open %s for writing: %s\n", filename.toLocal8Bit().constData(),
                 reason.toLocal8Bit().constData());
    file.cancelWriting();
    return false;
  };
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  const QByteArray bytes = data->readAll();
  if (file.write(bytes) != bytes.size()) return fail(file.errorString());
  // The target is replaced only now, when every byte is on disk.
  if (!file.commit()) return fail(file.errorString());
  return true;
}
