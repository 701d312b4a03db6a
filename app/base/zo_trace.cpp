// zo_trace.cpp - trace lines in memory, the dump and the error report.
#include "zo_trace.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QUrlQuery>

#include <cstdio>

#include "zo_file_dialog.h"
#include "zo_identity.h"

// Null until a trace is installed; ZoImProc's putTrace checks it before writing.
ZoTrace* gZoTrace_p = nullptr;

namespace {

// All of the report's texts are translated under the "ZoTrace" context.
QString tr(const char* text)
{
  return QCoreApplication::translate("ZoTrace", text);
}

}  // namespace

// The buffer is opened at once so that put records from the first call; only saveToFile closes it.
ZoTrace::ZoTrace() : buffer(new QBuffer())
{
  buffer->open(QIODevice::ReadWrite);
}

ZoTrace::~ZoTrace()
{
  delete buffer;
}

void ZoTrace::put(const char* name, const QVariant& value)
{
  // After a dump the trace is closed: later lines are dropped.
  if (!buffer->isOpen()) return;
  // Each line reads "name - value": reportError writes, for example, "Error - Error Code: 7".
  buffer->write(name);
  buffer->write(" - ");
  buffer->write(value.toByteArray());
  buffer->write("\n");
}

void ZoTrace::put(const char* name, void* address)
{
  char text[32];
  // The address is formatted with %p and then stored through the QVariant overload.
  std::snprintf(text, sizeof text, "%p", address);
  put(name, QVariant(QByteArray(text)));
}

QByteArray ZoTrace::contents() const
{
  // Returns every byte written so far, whatever the buffer's position.
  return buffer->data();
}

void ZoTrace::saveToFile(const QString& fileName)
{
  QFile file(fileName);
  // A cancelled dialog passes an empty name, which also fails here; nothing is written and the
  // trace stays open.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "Could not open %s for writing: %s\n", fileName.toLocal8Bit().constData(),
                 file.errorString().toLocal8Bit().constData());
    return;
  }
  // Writing leaves the position at the end, so it is moved back to the start before readAll.
  buffer->seek(0);
  file.write(buffer->readAll());
  // Closing after the dump makes every later put a no-op.
  buffer->close();
  file.close();
}

QString ZoTrace::mainText(int code, const QString& message)
{
  const QString codeText = QStringLiteral("Error Code: %1").arg(code);
  // Code 7 with message "Out of memory" gives "Out of memory - Error Code: 7"; an empty message
  // leaves "Error Code: 7".
  return message.isEmpty() ? codeText : message + QStringLiteral(" - ") + codeText;
}

QUrl ZoTrace::knowledgeBaseUrl(const QString& mainText)
{
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(QStringLiteral(ZO_ORGANIZATION_DOMAIN));
  url.setPath(QStringLiteral("/support/kb/index.php"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("View"), QStringLiteral("search"));
  query.addQueryItem(QStringLiteral("s"), QStringLiteral("1"));
  query.addQueryItem(QStringLiteral("q"), mainText);
  query.addQueryItem(QStringLiteral("sb"), QStringLiteral("Go"));
  url.setQuery(query);
  return url;
}

QString ZoTrace::defaultDumpFile()
{
  // Built by hand from the home folder; it only proposes the file name in the save question.
  return QDir::homePath() + QDir::separator() + QStringLiteral("Desktop") + QDir::separator() +
         QStringLiteral("zotrace.txt");
}

void ZoTrace::reportError(int code, const QString& message, const QString& detail)
{
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));

  const QString text = mainText(code, message);
  box.setText(text);
  // The error line is traced before the dialog, so a dump made from this box contains it.
  put("Error", QVariant(text));

  const QString notice =
      tr("The plug-in has encounterred an error, and it will terminate. ") + QLatin1Char('\n') +
      tr("<p>Please contact our techincal support with the dumped trace file, or ") +
      QLatin1Char('\n') + tr("Search Quarn Knowledge Base for possible solution.");
  box.setTextFormat(Qt::RichText);
  // Under RichText the detail is read as markup and separated from the notice by a paragraph tag.
  box.setInformativeText(detail + QStringLiteral("<p>") + notice);

  QPushButton* dump = box.addButton(tr("Dump Trace"), QMessageBox::ActionRole);
  QPushButton* search = box.addButton(tr("Search Knowledge Base"), QMessageBox::ActionRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(dump);

  // exec runs the box's own modal event loop.
  box.exec();

  // Cancel, or closing the box, matches neither button and does nothing more.
  if (box.clickedButton() == dump) {
    ZoFileQuestion question;
    question.title = tr("Save File");
    question.start = defaultDumpFile();
    // The question keeps its defaults, a Save question with no parent, so the dialog is
    // application-modal.
    saveToFile(zoAskFileName(question));
  } else if (box.clickedButton() == search) {
    // The search carries the same main text that the box showed.
    QDesktopServices::openUrl(knowledgeBaseUrl(text));
  }
}
