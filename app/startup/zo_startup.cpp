// zo_startup.cpp - the entry function's start-up.
#include "zo_startup.h"

#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QLocale>
#include <QSettings>
#include <QSysInfo>
#include <QTranslator>

#include <csignal>

#include "zo_app.h"
#include "zo_checked_settings.h"
#include "zo_identity.h"
#include "zo_improc.h"
#include "zo_style.h"
#include "zo_trace.h"

const char kZoFontFamily[] = "Open Sans Semibold";
const char kZoFallbackFontFamily[] = "Lucida Sans Unicode";

namespace {

QString tr(const char* text)
{
  return QCoreApplication::translate("ZoStartup", text);
}

// A compiled-in resource's bytes; empty when it cannot be opened.
QByteArray readResource(const QString& name)
{
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

void putTrace(const char* name, const QVariant& value)
{
  if (gZoTrace_p) gZoTrace_p->put(name, value);
}

}  // namespace

void zoIdentifyApplication()
{
  QCoreApplication::setOrganizationDomain(QStringLiteral(ZO_ORGANIZATION_DOMAIN));
  QCoreApplication::setOrganizationName(QStringLiteral(ZO_ORGANIZATION_NAME));
  QCoreApplication::setApplicationName(QStringLiteral(ZO_APPLICATION_NAME));
  QCoreApplication::setApplicationVersion(QStringLiteral(ZO_APPLICATION_VERSION));
}

QFont zoApplicationFont(const QByteArray& fontData, int userFontSize)
{
  const int id = QFontDatabase::addApplicationFontFromData(fontData);
  const QString family = QLatin1String(id >= 0 ? kZoFontFamily : kZoFallbackFontFamily);
  // QFont::Normal, not the old scale's 50, which Qt 6 reads as lighter than Thin.
  QFont font(family, userFontSize, QFont::Normal, false);
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setPixelSize(11);
  return font;
}

void zoConfigureLook(QSettings& settings)
{
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
  QApplication::setStyle(new ZoStyle());

  const int userFontSize = settings.value(QStringLiteral("UserFontSize"), 9).toInt();
  QApplication::setFont(zoApplicationFont(
      readResource(QStringLiteral(":/fonts/OpenSans-Semibold.ttf")), userFontSize));

  const QByteArray sheet = readResource(QStringLiteral(":/qss/zostylesheet_mac.qss"));
  qApp->setStyleSheet(QString::fromLatin1(sheet));

  QCoreApplication::addLibraryPath(
      QStringLiteral("/Library/Application Support/Quarn Labs/Common/Qt4.7/plugins"));
}

int zoMain(ZOApp& app, const QStringList& engineFolders, const ZoRunHooks& hooks)
{
  // A file size limit (ulimit -f) makes a write past it fail with EFBIG, which the save reports,
  // instead of ending the process with every mark the user made.
  std::signal(SIGXFSZ, SIG_IGN);
  zoIdentifyApplication();
  const zo::prefs::CheckedSettings settings;
  zoConfigureLook(*settings);

  gZoTrace_p = new ZoTrace();
  putTrace("ZQ-Main() Pellix 3 - begin", QDateTime::currentDateTime().toString());
  putTrace("Mac OSX Version", QSysInfo::productVersion());
  putTrace("ZQ-Main() - load Translator", QStringLiteral("begin"));

  QTranslator translator;
  const QString locale = QLocale::system().name();
  (void)translator.load(QStringLiteral("zopellix3_") + locale, QStringLiteral(":/translations"));
  QCoreApplication::installTranslator(&translator);
  putTrace("ZQ-Main() - load Translator, end", locale);

  int status = -2;
  bool bound = false;
  try {
    gZoLib_p = new ZoImProc(engineFolders);
    bound = true;
  } catch (const char* text) {
    gZoTrace_p->reportError(2000, tr("Proc Engine Not Found"), QString::fromLocal8Bit(text));
  } catch (...) {
    gZoTrace_p->reportError(2000, tr("Proc Engine Not Found"), QString());
  }
  // The run deletes the binding and the trace itself, at the point its hand-back requires.
  if (bound) status = zoRunMode(app, hooks);

  delete gZoLib_p;
  gZoLib_p = nullptr;
  delete gZoTrace_p;
  gZoTrace_p = nullptr;
  QCoreApplication::removeTranslator(&translator);
  return status;
}
