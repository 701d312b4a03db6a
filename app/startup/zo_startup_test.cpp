// Tests of start-up and the application object: identity, font, style, Space routing, failure
// capture of the event loop, and the entry function's endings.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "app_test_support.h"
#include "file_answers.h"
#include "zo_app.h"
#include "zo_improc.h"
#include "zo_startup.h"
#include "zo_style.h"
#include "zo_trace.h"

namespace {

QByteArray fontData()
{
  QFile file(QStringLiteral(":/fonts/OpenSans-Semibold.ttf"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks for 20 points yet expects 11 pixels: setPixelSize(11) runs after the constructor takes the
// point size, so the pixel size wins whatever the user setting.
TEST(ZoStartupFont, CompiledInFontAt11Pixels)
{
  const QByteArray data = fontData();
  // Skips rather than fails when the resource is absent, since empty data would take the fallback
  // path and the family check could not hold.
  if (data.isEmpty()) GTEST_SKIP() << "the font package was not installed at build time";
  const QFont font = zoApplicationFont(data, 20);
  EXPECT_EQ(font.family(), QStringLiteral("Open Sans Semibold"));
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_EQ(font.weight(), QFont::Normal);
  EXPECT_FALSE(font.italic());
  EXPECT_EQ(font.styleStrategy() & QFont::PreferAntialias, QFont::PreferAntialias);
  // The family is one the font database now knows.
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Open Sans Semibold")))
      << QFontDatabase::families().join(QLatin1Char(',')).toStdString();
}

TEST(ZoStartupFont, UnusableFontDataFallsBack)
{
  // Both an empty array and plain text make addApplicationFontFromData return a negative id, which
  // selects the fallback family; size and weight are set the same way on either path.
  for (const QByteArray& data : {QByteArray(), QByteArray("not a font at all", 17)}) {
    const QFont font = zoApplicationFont(data, 9);
    EXPECT_EQ(font.family(), QStringLiteral("Lucida Sans Unicode"));
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_EQ(font.weight(), QFont::Normal);
  }
}

TEST(ZoStartupLook, IdentitySettingsAndApplicationFont)
{
  // Runs before the QSettings below is built, so the settings store is named by the organisation
  // and application set here.
  zoIdentifyApplication();
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("QuarnLabs"));
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("quarnpellix4"));
  EXPECT_EQ(QCoreApplication::organizationDomain(), QStringLiteral("quarnlabs.example"));
  EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("4.0.0"));

  QSettings settings;
  // The settings live in this test process's own folder.
  EXPECT_TRUE(settings.fileName().startsWith(zoTestConfigFolder()))
      << settings.fileName().toStdString();
  // Stores 20 points before configuring; the check that follows shows the setting cannot move the
  // font off 11 pixels.
  settings.setValue(QStringLiteral("UserFontSize"), 20);
  zoConfigureLook(settings);
  EXPECT_EQ(QApplication::font().pixelSize(), 11);
  // The style sheet wraps the application style; the answer is still ZoStyle's.
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_Slider_AbsoluteSetButtons),
            int(Qt::LeftButton | Qt::MiddleButton));
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

TEST(ZoStyleTest, SliderGroovesJumpOnLeftOrMiddlePress)
{
  ZoStyle style;
  EXPECT_EQ(style.styleHint(QStyle::SH_Slider_AbsoluteSetButtons),
            int(Qt::LeftButton | Qt::MiddleButton));
  // The page-set hint is expected to match the Windows style's answer, so ZoStyle leaves that hint
  // as the base style gives it.
  EXPECT_EQ(style.styleHint(QStyle::SH_Slider_PageSetButtons),
            QStyleFactory::create(QStringLiteral("Windows"))
                ->styleHint(QStyle::SH_Slider_PageSetButtons));

  struct Case {
    Qt::MouseButton button;
    bool jumps;
  };
  // Each case builds a fresh slider at value 0, so a jump from one button cannot carry into the
  // next case.
  for (const Case& c :
       {Case{Qt::LeftButton, true}, Case{Qt::MiddleButton, true}, Case{Qt::RightButton, false}}) {
    QSlider slider(Qt::Horizontal);
    slider.setStyle(&style);
    slider.setRange(0, 100);
    slider.setPageStep(10);
    slider.resize(200, 24);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    // A press at x=160 on a 200-pixel slider, with an absolute-set button, moves the value to
    // roughly 160/200 of 0..100, above 60 even after the handle's margins; a right press is
    // expected to leave it at 0.
    QTest::mousePress(&slider, c.button, Qt::NoModifier, QPoint(160, 12));
    QTest::mouseRelease(&slider, c.button, Qt::NoModifier, QPoint(160, 12));
    if (c.jumps) {
      EXPECT_GT(slider.value(), 60) << int(c.button);
    } else {
      EXPECT_EQ(slider.value(), 0) << int(c.button);
    }
  }
}

// A main-window stand-in: records the Space key and answers as told.
class SpaceWindow : public QWidget, public ZoSpaceKeyReceiver {
 public:
  // The value spaceKey returns: true consumes the Space, false lets it go on to the focused
  // widget.
  bool answer = true;
  QList<bool> calls;
  // Receives true for a press and false for a release, recorded in arrival order.
  bool spaceKey(bool pressed) override
  {
    calls.append(pressed);
    return answer;
  }
};

void sendSpace(QWidget* target, QEvent::Type type)
{
  // The text " " lets a line edit insert a space whenever the key reaches it, which is how the
  // test sees where the key went.
  QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(target, &event);
}

TEST(ZOAppSpace, SpaceGoesToTheWindowFirstAndIsSafeAfterItIsDeleted)
{
  ZOApp* app = ZOApp::instance();
  ASSERT_NE(app, nullptr);
  QLineEdit field;  // a field in some other window, holding the focus

  // No window yet: delivered normally.
  app->setMainWindow(nullptr);
  // With no main window the Space reaches the field and is typed.
  sendSpace(&field, QEvent::KeyPress);
  EXPECT_EQ(field.text(), QStringLiteral(" "));
  field.clear();

  auto* window = new SpaceWindow();
  app->setMainWindow(window);
  sendSpace(&field, QEvent::KeyPress);
  sendSpace(&field, QEvent::KeyRelease);
  EXPECT_EQ(window->calls, (QList<bool>{true, false}));
  // The window answered true, so the press never reached the field.
  EXPECT_TRUE(field.text().isEmpty());  // consumed

  // Other keys are not offered.
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  // Only Space is offered to the window: the call count stays at 2 and the letter is typed.
  QApplication::sendEvent(&field, &letter);
  EXPECT_EQ(window->calls.size(), 2);
  EXPECT_EQ(field.text(), QStringLiteral("a"));

  // The window declines: the field gets it.
  window->answer = false;
  sendSpace(&field, QEvent::KeyPress);
  EXPECT_EQ(field.text(), QStringLiteral("a "));

  // Deleting the window must clear the application's pointer; the next Space then goes to the
  // field instead of to a deleted object.
  delete window;
  EXPECT_EQ(app->mainWindow(), nullptr);
  sendSpace(&field, QEvent::KeyPress);
  EXPECT_EQ(field.text(), QStringLiteral("a  "));
  // Leaves the application without a main window so later tests start from the same state.
  app->setMainWindow(nullptr);
}

// An object whose events throw what it is given.
template <typename T>
class Thrower : public QObject {
 public:
  explicit Thrower(T value) : value(value) {}
  // Throws for every event, so any delivery reaches the application's failure capture.
  bool event(QEvent*) override { throw value; }
  T value;
};

TEST(ZOAppLoop, TextOrIntegerThrownInTheLoopReachesTheRunner)
{
  ZOApp* app = ZOApp::instance();
  ASSERT_NE(app, nullptr);

  // Throws from a queued slot inside the loop; runLoop is expected to rethrow the same text to its
  // caller.
  QTimer::singleShot(0, app, [] { throw "thrown from a slot"; });
  try {
    app->runLoop();
    ADD_FAILURE() << "nothing thrown";
  } catch (const char* text) {
    EXPECT_STREQ(text, "thrown from a slot");
  }
  // After the rethrow no failure stays stored, so the next loop starts clean.
  EXPECT_FALSE(app->hasFailure());

  // Only the first failure is kept.
  QTimer::singleShot(0, app, [] { throw 42; });
  // Both timers fire in the same loop; only 42 is expected out, and the later runtime_error is
  // dropped.
  QTimer::singleShot(0, app, [] { throw std::runtime_error("second"); });
  try {
    app->runLoop();
    ADD_FAILURE() << "nothing thrown";
  } catch (int code) {
    EXPECT_EQ(code, 42);
  }
  EXPECT_FALSE(app->hasFailure());
}

TEST(ZOAppLoop, FailureInsideADialogEndsEveryLoopAndTheReportStillShows)
{
  ZOApp* app = ZOApp::instance();
  bool dialogReturned = false;
  QTimer::singleShot(0, app, [&dialogReturned] {
    // The dialog's own loop runs inside the runner's; the failure ends both.
    QTimer::singleShot(0, qApp, [] { throw "inside the dialog"; });
    QMessageBox box;
    // The failure ends the dialog's own loop first, so exec returns and the flag is set, then the
    // outer loop ends and runLoop rethrows.
    box.exec();
    dialogReturned = true;
  });
  EXPECT_THROW(app->runLoop(), const char*);
  EXPECT_TRUE(dialogReturned);

  bool shown = false;
  // The callback runs once the next modal widget shows; closing it lets exec return, proving a
  // report can still be shown after a failure.
  zoWhenModal([&shown](QWidget* widget) {
    shown = true;
    widget->close();
  });
  QMessageBox report;
  report.exec();
  EXPECT_TRUE(shown);
}

TEST(ZOAppLoop, FailureKeptBeforeTheLoopIsThrownAtOnce)
{
  ZOApp* app = ZOApp::instance();
  Thrower<int> thrower(7);
  QEvent event(QEvent::User);
  // The throw happens with no loop running; sendEvent is expected to return true with the failure
  // stored instead of propagating.
  EXPECT_TRUE(QApplication::sendEvent(&thrower, &event));
  EXPECT_TRUE(app->hasFailure());
  // runLoop rethrows the stored failure at once instead of entering the loop.
  EXPECT_THROW(app->runLoop(), int);
  EXPECT_FALSE(app->hasFailure());

  // Modal dialogs (the error report) still run, and so does the loop.
  bool shown = false;
  zoWhenModal([&shown](QWidget* widget) {
    shown = true;
    widget->close();
  });
  QMessageBox box;
  box.exec();
  EXPECT_TRUE(shown);
  // A normal loop afterwards ends with exit code 5, showing no failure is left behind.
  QTimer::singleShot(0, app, [] { QCoreApplication::exit(5); });
  EXPECT_EQ(app->runLoop(), 5);
}

TEST(ZoStartupMain, MissingEngineGivesReport2000AndMinusTwo)
{
  // An empty folder as the only engine folder makes the binding fail, so zoMain catches, shows
  // report 2000 and returns the -2 it started with.
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  const QString dump = empty.filePath(QStringLiteral("trace.txt"));
  QString text, informative;
  // Dump the start-up trace.
  ZoFileAnswers chosen({dump});
  zoWhenModal([&](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    text = box->text();
    informative = box->informativeText();
    // Clicking "Dump Trace" writes the trace to the path handed to ZoFileAnswers, which the test
    // reads back below.
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QLatin1String("Dump Trace")) b->click();
  });
  EXPECT_EQ(zoMain(*ZOApp::instance(), {empty.path()}), -2);
  EXPECT_EQ(text, QStringLiteral("Proc Engine Not Found - Error Code: 2000"));
  EXPECT_TRUE(informative.startsWith(QStringLiteral("cannot load image processing engine<p>")))
      << informative.toStdString();
  // zoMain deletes and nulls both globals even when the run never began.
  EXPECT_EQ(gZoLib_p, nullptr);
  EXPECT_EQ(gZoTrace_p, nullptr);

  QFile file(dump);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QStringList names;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    // Each line is expected as a name, " - ", then a value; cutting at the last " - " keeps names
    // that contain " - " themselves, such as the first.
    const int cut = line.lastIndexOf(" - ");
    names << QString::fromLatin1(line.left(cut));
  }
  // The four putTrace calls of zoMain in their order, then the lines written while loading the
  // engine and by the error report.
  EXPECT_EQ(names, (QStringList{QStringLiteral("ZQ-Main() Pellix 3 - begin"),
                                QStringLiteral("Mac OSX Version"),
                                QStringLiteral("ZQ-Main() - load Translator"),
                                QStringLiteral("ZQ-Main() - load Translator, end"),
                                QStringLiteral("ZQ-ZoImProc() - load library"),
                                QStringLiteral("Error - Proc Engine Not Found")}))
      << names.join(QLatin1Char('|')).toStdString();
}

TEST(ZoStartupMain, MissingEntryGivesReport2000WithItsText)
{
  QString informative;
  zoWhenModal([&](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    informative = box->informativeText();
    // Cancel closes the report without dumping the trace.
    box->button(QMessageBox::Cancel)->click();
  });
  // A fake engine folder lacking one entry; the text the constructor throws becomes the report's
  // informative text.
  const QString variant = QStringLiteral(ZO_FAKE_ENGINE_DIR "/no_zoDrawLine8u");
  EXPECT_EQ(zoMain(*ZOApp::instance(), {variant}), -2);
  EXPECT_TRUE(informative.startsWith(QStringLiteral("Failed to get zoDrawLine8u function!<p>")))
      << informative.toStdString();
}

TEST(ZoStartupMain, LoadsTheEngineThenRunsTheFileRunOfItsArguments)
{
  // One argument: a file run without its file, which ends at once, silently, with -1.
  ZoRunHooks hooks;
  hooks.arguments = QStringList{QStringLiteral("quarnpellix4"), QStringLiteral("x")};
  testing::internal::CaptureStderr();
  // Real engine folders let the binding succeed, so zoRunMode decides the status; with the run
  // deleting the globals itself, zoMain's deletes then act on null pointers.
  const int status = zoMain(*ZOApp::instance(), zoTestEngineFolders(), hooks);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(err, std::string());
  EXPECT_EQ(gZoLib_p, nullptr);
  EXPECT_EQ(gZoTrace_p, nullptr);
}

}  // namespace
