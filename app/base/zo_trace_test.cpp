// Tests of the in-memory trace and the error report, the report driven through its buttons.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <functional>

#include "app_test_support.h"
#include "file_answers.h"
#include "zo_trace.h"

// Catches the addresses the report opens, in place of the system's opener.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Every address the report asks to open, in the order of the calls.
  QList<QUrl> urls;

 public slots:
  // Reached through QDesktopServices::setUrlHandler by the slot's name, so it has to stay a slot
  // called open.
  void open(const QUrl& url) { urls.append(url); }
};

namespace {

// The report button that runReport clicks; Cancel is also the fallback when the named button is
// not found.
enum class Press { Dump, Search, Cancel };

// What the report box showed.
struct Shown {
  // Copied from the box while it is modal, before the click closes it.
  QString title, text, informative;
  QStringList buttons;
  QString defaultButton;
  // Stays false when the modal callback never ran or the widget was not a message box, so tests
  // assert it before reading the other fields.
  bool sawBox = false;
};

// Runs a report, records what its box shows and presses a button; `after` then runs on the next
// modal widget (the real save dialog), when given.
Shown runReport(ZoTrace& trace, int code, const QString& message, const QString& detail,
                Press press, std::function<void(QWidget*)> after = nullptr)
{
  Shown shown;
  // Registered before reportError, because the box's modal loop does not return until a button is
  // clicked; the callback reads the box and clicks from inside that loop.
  zoWhenModal([&shown, press, after](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    // Closing an unexpected widget ends its modal loop, so reportError returns and the test fails
    // rather than waiting.
    if (!box) {
      ADD_FAILURE() << "the modal widget is not a message box";
      widget->close();
      return;
    }
    shown.sawBox = true;
    shown.title = box->windowTitle();
    shown.text = box->text();
    shown.informative = box->informativeText();
    // The button texts in the box's own order; the tests only check the count and membership.
    for (QAbstractButton* b : box->buttons()) shown.buttons << b->text();
    if (box->defaultButton()) shown.defaultButton = box->defaultButton()->text();
    // Registered before the click so that it is already waiting when the chosen action opens the
    // next modal widget, the save dialog for Dump Trace.
    if (after) zoWhenModal(after);
    // Buttons are matched by their text; for Press::Cancel, or when the wanted text is absent,
    // Cancel is clicked.
    QAbstractButton* target = box->button(QMessageBox::Cancel);
    for (QAbstractButton* b : box->buttons()) {
      if ((press == Press::Dump && b->text() == QLatin1String("Dump Trace")) ||
          (press == Press::Search && b->text() == QLatin1String("Search Knowledge Base")))
        target = b;
    }
    target->click();
  });
  // Blocks until the callback's click closes the box and the chosen action has run.
  trace.reportError(code, message, detail);
  return shown;
}

TEST(ZoTrace, LinesHoldNameValueAndAddress)
{
  ZoTrace trace;
  trace.put("ZQ-Main() - load Translator", QVariant(QStringLiteral("begin")));
  trace.put("count", QVariant(42));
  // The expected line shows the pointer as 0x followed by lowercase hexadecimal digits.
  trace.put("where", reinterpret_cast<void*>(0x1234abcd));
  EXPECT_EQ(trace.contents(),
            QByteArray("ZQ-Main() - load Translator - begin\ncount - 42\nwhere - 0x1234abcd\n"));
}

TEST(ZoTrace, SaveFailureWritesOneStandardErrorLineAndKeepsRecording)
{
  ZoTrace trace;
  trace.put("first", QVariant(1));
  // Captured right before the save so that only the save's own output is checked.
  testing::internal::CaptureStderr();
  trace.saveToFile(QStringLiteral("/nonexistent-folder/zotrace.txt"));
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix: the system's reason after the colon varies and is
  // not compared.
  EXPECT_EQ(err.rfind("Could not open /nonexistent-folder/zotrace.txt for writing: ", 0), 0u)
      << err;
  // Exactly one line, whatever the reason text holds.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  trace.put("second", QVariant(2));
  // A failed save leaves the trace open: the lines from before and after it are both kept.
  EXPECT_EQ(trace.contents(), QByteArray("first - 1\nsecond - 2\n"));
}

TEST(ZoTrace, SaveWritesEveryLineAndClosesTheTrace)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("trace.txt"));
  ZoTrace trace;
  trace.put("one", QVariant(QStringLiteral("a")));
  trace.put("two", QVariant(QStringLiteral("b")));
  trace.saveToFile(file);
  // The file is written at the moment of the save, so this line cannot reach it.
  trace.put("three", QVariant(QStringLiteral("lost")));
  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("one - a\ntwo - b\n"));
}

TEST(ZoTraceReport, TextsButtonsAndTraceLineFor2007)
{
  ZoTrace trace;
  // Cancel keeps the test away from the file dialog and the URL opener while the box is inspected.
  const Shown shown = runReport(trace, 2007, QStringLiteral("Unknown Exception from GUI"),
                                QString(), Press::Cancel);
  ASSERT_TRUE(shown.sawBox);
  // The box has no window title; the code and the message appear only in its text.
  EXPECT_TRUE(shown.title.isEmpty());
  EXPECT_EQ(shown.text, QStringLiteral("Unknown Exception from GUI - Error Code: 2007"));
  // An empty detail: the informative text opens with an empty paragraph.
  EXPECT_TRUE(shown.informative.startsWith(QStringLiteral("<p>The plug-in has encounterred")))
      << shown.informative.toStdString();
  EXPECT_TRUE(shown.informative.endsWith(
      QStringLiteral("Search Quarn Knowledge Base for possible solution.")));
  ASSERT_EQ(shown.buttons.size(), 3);
  EXPECT_TRUE(shown.buttons.contains(QStringLiteral("Dump Trace")));
  EXPECT_TRUE(shown.buttons.contains(QStringLiteral("Search Knowledge Base")));
  EXPECT_EQ(shown.defaultButton, QStringLiteral("Dump Trace"));
  // reportError records the main text as an Error line even when the user cancels.
  EXPECT_EQ(trace.contents(),
            QByteArray("Error - Unknown Exception from GUI - Error Code: 2007\n"));
}

TEST(ZoTraceReport, EmptyMessageShowsTheCodeAloneAndTheDetailFirst)
{
  ZoTrace trace;
  // An empty message drops the " - " separator from the main text.
  const Shown shown = runReport(
      trace, 2000, QString(), QStringLiteral("cannot load image processing engine"), Press::Cancel);
  ASSERT_TRUE(shown.sawBox);
  EXPECT_EQ(shown.text, QStringLiteral("Error Code: 2000"));
  // A non-empty detail comes before the first <p> of the informative text.
  EXPECT_TRUE(
      shown.informative.startsWith(QStringLiteral("cannot load image processing engine<p>")));
  EXPECT_EQ(trace.contents(), QByteArray("Error - Error Code: 2000\n"));
}

TEST(ZoTraceReport, DumpTraceSavesEveryLineEndingWithTheErrorLine)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("dump.txt"));
  // The save question is answered with `file`, as the read-back below shows, and is recorded in
  // questions.
  ZoFileAnswers chosen({file});
  ZoTrace trace;
  trace.put("ZQ-Main() Pellix 3 - begin", QVariant(QStringLiteral("today")));
  trace.put("ZQ-Main() - load Translator", QVariant(QStringLiteral("begin")));
  // The error line is put before the save, so the dumped file ends with it after the earlier
  // lines.
  runReport(trace, 2005, QStringLiteral("IPC Memory Verify Failed"), QString(), Press::Dump);
  ASSERT_EQ(chosen.questions.size(), 1u);
  const ZoFileQuestion& asked = chosen.questions[0];
  EXPECT_EQ(asked.mode, ZoFileQuestion::Save);
  // The report has no parent widget, so its save question has none either.
  EXPECT_EQ(asked.parent, nullptr);
  EXPECT_EQ(asked.title, QStringLiteral("Save File"));
  EXPECT_EQ(asked.start, ZoTrace::defaultDumpFile());
  // No file-type filter is passed.
  EXPECT_TRUE(asked.filter.isEmpty());
  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("ZQ-Main() Pellix 3 - begin - today\n"
                                        "ZQ-Main() - load Translator - begin\n"
                                        "Error - IPC Memory Verify Failed - Error Code: 2005\n"));
}

// The real dialog: shown with its title and the default file; a cancel saves nothing.
TEST(ZoTraceReport, SaveDialogShowsTitleAndDefaultFileAndCancelWritesNothing)
{
  // Without a file-answers object the real QFileDialog appears, and the callback rejects it.
  ZoTrace trace;
  QString title, fileName, folder;
  // Starts as AcceptOpen, so the later check proves that the dialog was switched to save mode.
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  bool sawDialog = false;
  // Captured across the whole report: the rejected dialog returns an empty name, and saving to it
  // fails with a line on standard error.
  testing::internal::CaptureStderr();
  runReport(trace, 2007, QStringLiteral("Unknown Exception from GUI"), QString(), Press::Dump,
            [&](QWidget* widget) {
              auto* dialog = qobject_cast<QFileDialog*>(widget);
              if (!dialog) {
                ADD_FAILURE() << "the modal widget is not the save dialog";
                widget->close();
                return;
              }
              sawDialog = true;
              title = dialog->windowTitle();
              mode = dialog->acceptMode();
              const QStringList files = dialog->selectedFiles();
              // Only the name is compared here; the folder is checked separately because it
              // depends on the home directory.
              if (!files.isEmpty()) fileName = QFileInfo(files[0]).fileName();
              folder = dialog->directory().absolutePath();
              // Rejecting ends the dialog's modal loop and hands an empty file name back to the
              // report.
              dialog->reject();
            });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sawDialog);
  EXPECT_EQ(title, QStringLiteral("Save File"));
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
  EXPECT_EQ(fileName, QStringLiteral("zotrace.txt"));
  // The dialog opens on the desktop folder when there is one.
  const QFileInfo desktop(ZoTrace::defaultDumpFile());
  // The folder check applies only where a Desktop folder exists.
  if (desktop.dir().exists()) {
    EXPECT_EQ(folder, desktop.dir().absolutePath());
  }
  // Qt's own warnings may come first; the report's line names an empty file.
  EXPECT_NE(err.find("Could not open  for writing: "), std::string::npos) << err;
  // Nothing was saved, so the trace still records.
  trace.put("after", QVariant(1));
  // The failed save left the trace open, so this line is recorded after the error line.
  EXPECT_TRUE(trace.contents().endsWith("after - 1\n"));
}

TEST(ZoTraceReport, DefaultDumpFileIsOnTheDesktop)
{
  // The home path followed by /Desktop/zotrace.txt is expected even when that folder does not
  // exist.
  EXPECT_EQ(ZoTrace::defaultDumpFile(), QDir::homePath() + QStringLiteral("/Desktop/zotrace.txt"));
}

TEST(ZoTraceReport, SearchOpensTheEncodedKnowledgeBaseQuery)
{
  UrlCatcher catcher;
  // Both schemes are routed to the catcher's open slot so that no browser starts, whichever scheme
  // the report uses.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
  ZoTrace trace;
  runReport(trace, 2005, QStringLiteral("IPC Memory Verify Failed"), QString(), Press::Search);
  // A message holding the query's own delimiters stays inside q.
  runReport(trace, 7, QStringLiteral("a&b=c+d #e"), QString(), Press::Search);
  // Unset before the asserts, because a failing ASSERT leaves the test early and would leave the
  // handlers pointing at a destroyed catcher.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

  // One URL for each Search press.
  ASSERT_EQ(catcher.urls.size(), 2);
  const QUrl& url = catcher.urls[0];
  EXPECT_EQ(url.host(), QStringLiteral("quarnlabs.example"));
  EXPECT_EQ(url.path(), QStringLiteral("/support/kb/index.php"));
  // Spaces become %20 while the colon stays literal; the parameters come in the order View, s, q,
  // sb.
  EXPECT_EQ(url.query(QUrl::FullyEncoded),
            QStringLiteral("View=search&s=1&q=IPC%20Memory%20Verify%20Failed%20-%20Error%20Code:"
                           "%202005&sb=Go"));
  // The second query is read back item by item: the &, =, +, # and spaces of the message must all
  // be encoded inside q.
  const QUrlQuery odd(catcher.urls[1]);
  EXPECT_EQ(odd.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
            QStringLiteral("a&b=c+d #e - Error Code: 7"));
  // sb still reads Go, so the & and = in the message did not split the query.
  EXPECT_EQ(odd.queryItemValue(QStringLiteral("sb")), QStringLiteral("Go"));
}

}  // namespace

#include "zo_trace_test.moc"
