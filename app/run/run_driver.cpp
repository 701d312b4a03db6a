// run_driver.cpp - a test program: the application's own entry with a scripted user.
//
// It starts exactly as the application does (same arguments, same start-up and run modes) and
// adds two things for tests that run it as a child process:
//   - every modal dialog but a progress dialog (window-modal ones too) is printed to standard
//     output ("run_driver: modal: " with the box's text and informative text on one line,
//     then, for a box with a default button, "run_driver: default: " and that button's text)
//     and closed at once (Cancel where the box has one; Yes where it has one and
//     ZO_TEST_ANSWER is "yes"; the button whose text ZO_TEST_ANSWER is, where there is one;
//     ZO_TEST_ANSWER may list answers separated by ";", the first for the first box, the next
//     for the next, the last for every box after it);
//     one already open when a script starts is closed before the script plays;
//   - a progress dialog (a save waiting for another's lock on the photo shows one) is left to
//     end by itself: its text is printed ("run_driver: progress: " and the label's text on one
//     line) when it shows and whenever it changes; ZO_TEST_WAIT_KEYS, a comma-separated list
//     of Return, Enter, Space and Escape, is then pressed on it once, as keys the user types
//     into its window; with ZO_TEST_STOP_WAITING set, its cancel button (Stop Waiting) is then
//     pressed;
//   - once the main window shows, it plays the script named by ZO_TEST_SCRIPT:
//       mark-ok     a CUT stroke down the column at a quarter of the width and a COMPUTE band
//                   right of it, each by mouse events on the canvas, then a compute and OK;
//       compute-ok  a compute over the whole picture as it came in, then OK;
//       mark-pause-ok  as mark-ok, but before OK prints "run_driver: paused" and waits for a
//                   line on standard input (a test changes the photo meanwhile);
//       cancel      Cancel;
//       throw:N     throws a text of N characters from inside the event loop.
// ZO_TEST_SET, a comma-separated list of control=value, is applied through the window's own
// controls after a script's compute and before its OK, in the order given: hardness=N (Edge
// Hardness), strength=N (Mask Strength), shift=N (Edge Shift), recovery=N (the Recovery slider),
// desaturation=N (the Desaturation slider), e.g. "hardness=40,recovery=40,desaturation=25".
// ZO_TEST_KEEP_VIEW, a file name: just before OK the first pane shows the Keep view, which is
// saved there (in the format its suffix names, e.g. .png or .ppm), the final mask it shows
// beside it (the name + ".mask.pgm", binary 8-bit grey) and the pane's zoom as text (the name +
// ".zoom").
// ZO_TEST_KILL_AT stops the program with SIGKILL inside a save of the photo, at one of the
// save's points (file_replace.h): "opened", "temporary-named", "replaced", "copy-kept",
// "written", or "block:N", before the block of the in-place write at byte N, or
// "putting-back:N", before the block at byte N of a copy being put back into the photo; or,
// with "cut:N", the in-place write stops at byte N inside its block (a size limit makes the
// system write that block only so far) and the program ends there (SIGXFSZ), as a kill in the
// middle of a block leaves the photo.
// ZO_TEST_PAUSE_AT, one of those points' names ("written", ...): the save stops there, prints
// "run_driver: paused at <point>" and goes on once a line arrives on standard input, so that a
// test can change the file system at that very moment.
// ZO_TEST_SWAP_TO, a file name: when a save starts (after OK's change check), another user puts
// a symbolic link to that file over the photo's name, in one rename (instead of a step of
// ZO_TEST_KILL_AT).
// A script that leaves the window open (a compute that failed, so OK only reminded; a photo that
// could not be saved) prints "run_driver: the window is still open" and throws the text
// "run_driver: the script did not end the run". Without ZO_TEST_SCRIPT the window waits for the
// user; an unknown script or setting ends the program with status 2 before anything starts.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"
#include "file_replace.h"
#include "image_view.h"
#include "my_main_window.h"
#include "zo_final_colours.h"
#include "zo_image_data.h"
#include "zo_app.h"
#include "zo_image.h"
#include "zo_improc.h"
#include "zo_slider.h"
#include "zo_startup.h"

namespace {

const char kLeftOpen[] = "run_driver: the script did not end the run";

void closeModal(QWidget* modal)
{
  QString line = QStringLiteral("run_driver: modal: ");
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    line += box->text() + QStringLiteral(" | ") + box->informativeText();
    std::printf("%s\n", line.toLocal8Bit().constData());
    if (QPushButton* byDefault = box->defaultButton())
      std::printf("run_driver: default: %s\n", byDefault->text().toLocal8Bit().constData());
    std::fflush(stdout);
    static int boxes = 0;
    const QStringList answers = QString::fromLocal8Bit(qgetenv("ZO_TEST_ANSWER")).split(';');
    const QString answer = answers.value(std::min<qsizetype>(boxes++, answers.size() - 1));
    QAbstractButton* named = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      if (!answer.isEmpty() && button->text() == answer) named = button;
    }
    QAbstractButton* yes = box->button(QMessageBox::Yes);
    if (named) {
      named->click();
    } else if (yes && answer == QStringLiteral("yes")) {
      yes->click();
    } else if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) {
      cancel->click();
    } else {
      box->reject();
    }
    return;
  }
  line += modal->metaObject()->className();
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
}

// Prints the text of the progress dialog `progress` when it is new or has changed, and stops it
// when ZO_TEST_STOP_WAITING is set.
void showProgress(QProgressDialog* progress)
{
  static QString shown;
  QString text = progress->labelText();
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  if (text == shown) return;
  shown = text;
  std::printf("run_driver: progress: %s\n", text.toLocal8Bit().constData());
  std::fflush(stdout);
  static bool typed = false;
  if (!typed && progress->windowHandle()) {
    typed = true;
    for (const QByteArray& name : qgetenv("ZO_TEST_WAIT_KEYS").split(',')) {
      const Qt::Key key = name == "Return"  ? Qt::Key_Return
                          : name == "Enter" ? Qt::Key_Enter
                          : name == "Space" ? Qt::Key_Space
                          : name == "Escape" ? Qt::Key_Escape
                                             : Qt::Key_unknown;
      if (key == Qt::Key_unknown) continue;
      std::printf("run_driver: key: %s\n", name.constData());
      std::fflush(stdout);
      // Through the window system, as typed: to whatever in the box has the focus.
      QTest::keyClick(progress->windowHandle(), key);
      if (!progress->isVisible()) return;
    }
  }
  if (qgetenv("ZO_TEST_STOP_WAITING").isEmpty()) return;
  // The cancel button, pressed as a user would.
  for (QPushButton* button : progress->findChildren<QPushButton*>()) {
    if (button->isVisible()) {
      button->click();
      return;
    }
  }
}

// A left-button stroke through image pixels `points` on the canvas, by mouse events at the
// pixels' centres.
void stroke(ZoImage* canvas, const std::vector<QPoint>& points)
{
  auto device = [canvas](const QPoint& p) {
    return canvas->transformFromImageToDeviceCoordinates(QPointF(p) + QPointF(0.5, 0.5)).toPoint();
  };
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, device(points.front()));
  for (size_t i = 1; i < points.size(); ++i) QTest::mouseMove(canvas, device(points[i]));
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, device(points.back()));
}

// A brush stroke of trimap value `value` down column x, top to bottom.
void strokeDown(ZoImage* canvas, int value, int x, int height)
{
  canvas->mouseMode = ZoImage::MM_BRUSH;
  canvas->tmValue = value;
  std::vector<QPoint> points;
  for (int y = 0; y < height; y += 8) points.emplace_back(x, y);
  points.emplace_back(x, height - 1);
  stroke(canvas, points);
}

void markAndCompute(MyMainWindow& window)
{
  ZoImage* canvas = window.panes[window.activePane]->canvas;
  const QImage* picture = canvas->image;
  const int w = picture->width();
  const int h = picture->height();
  const int radius = 2;
  const int oldWidth = canvas->lineWidth;
  const int oldValue = canvas->tmValue;
  canvas->setLineWidth(radius);
  const int cutX = w / 4;
  strokeDown(canvas, 0, cutX, h);
  for (int x = cutX + 2 * radius + 1; x <= std::min(w - 1, cutX + 6 * radius + 3); x += radius * 2)
    strokeDown(canvas, 2, x, h);
  canvas->tmValue = oldValue;
  canvas->setLineWidth(oldWidth);
}

// The settings of ZO_TEST_SET as (control, value) pairs; false when one is not understood.
bool parseSettings(const QByteArray& text, std::vector<std::pair<QByteArray, double>>* settings)
{
  if (text.isEmpty()) return true;
  for (const QByteArray& item : text.split(',')) {
    const QList<QByteArray> parts = item.trimmed().split('=');
    bool number = false;
    const double value = parts.size() == 2 ? parts[1].toDouble(&number) : 0.0;
    static const QList<QByteArray> controls = {"hardness", "strength", "shift", "recovery",
                                               "desaturation"};
    if (!number || !controls.contains(parts[0])) return false;
    settings->emplace_back(parts[0], value);
  }
  return true;
}

// Moves the named controls as a user would set them.
void applySettings(MyMainWindow& window)
{
  std::vector<std::pair<QByteArray, double>> settings;
  parseSettings(qgetenv("ZO_TEST_SET"), &settings);
  for (const auto& [control, value] : settings) {
    ZoSlider* slider = control == "hardness"   ? window.hardnessSlider
                       : control == "strength" ? window.strengthSlider
                       : control == "shift"    ? window.edgeShiftSlider
                       : control == "recovery" ? window.recoverySlider
                                               : window.desaturationSlider;
    slider->updateSlider(value);
  }
}

// Shows the Keep view in the first pane and saves it where ZO_TEST_KEEP_VIEW names, once the
// window has rendered it.
void saveKeepView(MyMainWindow& window)
{
  const QString path = QString::fromLocal8Bit(qgetenv("ZO_TEST_KEEP_VIEW"));
  if (path.isEmpty()) return;
  if (window.viewButtons[3]) window.viewButtons[3]->click();
  QCoreApplication::sendPostedEvents();
  const QImage view = window.viewImages[0]->convertToFormat(QImage::Format_RGB32);
  QImage mask = window.imageData->mapImage->convertToFormat(QImage::Format_Grayscale8);
  zoMakeFinalMask(mask, window.imageData->maskShaping());
  if (!view.save(path) || !mask.save(path + QStringLiteral(".mask.pgm"), "PGM"))
    throw "run_driver: the Keep view could not be saved";
  QFile zoom(path + QStringLiteral(".zoom"));
  if (!zoom.open(QIODevice::WriteOnly) ||
      zoom.write(QByteArray::number(window.panes[0]->canvas->zoom, 'g', 17)) <= 0)
    throw "run_driver: the Keep view's zoom could not be saved";
}

void play(MyMainWindow& window, const QByteArray& script)
{
  if (script == "mark-ok" || script == "mark-pause-ok") {
    markAndCompute(window);
    emit window.compute(0);
    applySettings(window);
    if (script == "mark-pause-ok") {
      std::printf("run_driver: paused\n");
      std::fflush(stdout);
      char line[64];
      if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
    }
    saveKeepView(window);
    window.okClicked();
  } else if (script == "compute-ok") {
    emit window.compute(0);
    applySettings(window);
    saveKeepView(window);
    window.okClicked();
  } else if (script == "cancel") {
    window.cancelClicked();
  } else if (script.startsWith("throw:")) {
    static std::string text;
    text.assign(size_t(script.mid(6).toInt()), 'x');
    throw text.c_str();
  }
  if (window.isVisible()) {
    std::printf("run_driver: the window is still open\n");
    std::fflush(stdout);
    throw kLeftOpen;
  }
}

// Where ZO_TEST_KILL_AT stops a save.
ZoSaveStep gKillStep = ZoSaveStep::kStarted;
std::int64_t gKillOffset = -1;
bool gKillPuttingBack = false;

void killAtStep(ZoSaveStep step)
{
  if (step == gKillStep) ::raise(SIGKILL);
}

int killBeforeBlock(std::int64_t offset, bool puttingBack)
{
  if (puttingBack == gKillPuttingBack && offset == gKillOffset) ::raise(SIGKILL);
  return 0;
}

// Where "cut:N" stops the in-place write.
std::int64_t gCutAt = -1;

int cutInBlock(std::int64_t offset, bool puttingBack)
{
  if (puttingBack || gCutAt < offset || gCutAt >= offset + file_io::kBlock) return 0;
  const struct rlimit noCore {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(SIGXFSZ, SIG_DFL);  // the application answers a size limit with a message instead
  const struct rlimit limit {rlim_t(gCutAt), RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

// The save's points by the names ZO_TEST_KILL_AT and ZO_TEST_PAUSE_AT give them.
constexpr std::pair<const char*, ZoSaveStep> kStepNames[] = {
    {"opened", ZoSaveStep::kOpened},
    {"temporary-named", ZoSaveStep::kTemporaryNamed},
    {"replaced", ZoSaveStep::kReplaced},
    {"copy-kept", ZoSaveStep::kCopyKept},
    {"written", ZoSaveStep::kWritten}};

// The point named `name`; false when none is.
bool stepNamed(const QByteArray& name, ZoSaveStep* step)
{
  for (const auto& [known, value] : kStepNames) {
    if (name == known) {
      *step = value;
      return true;
    }
  }
  return false;
}

// Sets the save's hooks for ZO_TEST_KILL_AT `where` (nothing when empty); false when it is not
// understood.
bool armKill(const QByteArray& where)
{
  if (where.isEmpty()) return true;
  if (stepNamed(where, &gKillStep)) {
    gZoSaveStep = killAtStep;
    return true;
  }
  bool number = false;
  if (where.startsWith("cut:")) {
    gCutAt = where.mid(4).toLongLong(&number);
    if (!number || gCutAt < 0) return false;
    gZoInPlaceWriteFault = cutInBlock;
    return true;
  }
  gKillPuttingBack = where.startsWith("putting-back:");
  gKillOffset = where.startsWith("block:") ? where.mid(6).toLongLong(&number)
                : gKillPuttingBack         ? where.mid(13).toLongLong(&number)
                                           : -1;
  if (!number || gKillOffset < 0) return false;
  gZoInPlaceWriteFault = killBeforeBlock;
  return true;
}

// Where ZO_TEST_PAUSE_AT holds a save, and its name.
ZoSaveStep gPauseStep = ZoSaveStep::kStarted;
QByteArray gPauseName;

void pauseAtStep(ZoSaveStep step)
{
  if (step != gPauseStep) return;
  std::printf("run_driver: paused at %s\n", gPauseName.constData());
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
}

// The photo's name and the file ZO_TEST_SWAP_TO puts a link to over it.
QByteArray gSwapName;
QByteArray gSwapTo;

void swapAtStart(ZoSaveStep step)
{
  if (step != ZoSaveStep::kStarted) return;
  const QByteArray staged = gSwapName + ".staged";
  if (::symlink(gSwapTo.constData(), staged.constData()) != 0 ||
      ::rename(staged.constData(), gSwapName.constData()) != 0)
    std::fprintf(stderr, "run_driver: the name could not be swapped\n");
}

bool knownScript(const QByteArray& script)
{
  if (script.isEmpty() || script == "mark-ok" || script == "mark-pause-ok" ||
      script == "compute-ok" || script == "cancel")
    return true;
  bool number = false;
  const int n = script.startsWith("throw:") ? script.mid(6).toInt(&number) : -1;
  return number && n >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const QByteArray script = qgetenv("ZO_TEST_SCRIPT");
  if (!knownScript(script)) {
    std::fprintf(stderr, "run_driver: unknown ZO_TEST_SCRIPT \"%s\"\n", script.constData());
    return 2;
  }
  std::vector<std::pair<QByteArray, double>> settings;
  if (!parseSettings(qgetenv("ZO_TEST_SET"), &settings)) {
    std::fprintf(stderr, "run_driver: unknown ZO_TEST_SET \"%s\"\n",
                 qgetenv("ZO_TEST_SET").constData());
    return 2;
  }
  if (!armKill(qgetenv("ZO_TEST_KILL_AT"))) {
    std::fprintf(stderr, "run_driver: unknown ZO_TEST_KILL_AT \"%s\"\n",
                 qgetenv("ZO_TEST_KILL_AT").constData());
    return 2;
  }
  if (!qgetenv("ZO_TEST_PAUSE_AT").isEmpty()) {
    gPauseName = qgetenv("ZO_TEST_PAUSE_AT");
    if (gZoSaveStep || !stepNamed(gPauseName, &gPauseStep)) {
      std::fprintf(stderr, "run_driver: ZO_TEST_PAUSE_AT \"%s\" is no point of a save, or "
                   "ZO_TEST_KILL_AT names one too\n", gPauseName.constData());
      return 2;
    }
    gZoSaveStep = pauseAtStep;
  }
  if (!qgetenv("ZO_TEST_SWAP_TO").isEmpty() && argc > 2) {
    gSwapName = argv[2];
    gSwapTo = qgetenv("ZO_TEST_SWAP_TO");
    gZoSaveStep = swapAtStart;
  }
  ZOApp app(argc, argv);

  QTimer modalCloser;
  QObject::connect(&modalCloser, &QTimer::timeout, &app, []() {
    QWidget* modal = QApplication::activeModalWidget();
    // A progress dialog ends by itself; closing it would cancel the work it shows.
    if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
      showProgress(progress);
    } else if (modal) {
      closeModal(modal);
    }
  });
  modalCloser.start(20);

  ZoRunHooks hooks;
  if (!script.isEmpty()) {
    hooks.windowShown = [script](MyMainWindow& window) {
      QTimer::singleShot(0, &window, [&window, script]() {
        // A notice the run showed as the window appeared is read and closed first, as a user
        // would before working.
        if (QWidget* modal = QApplication::activeModalWidget()) closeModal(modal);
        play(window, script);
      });
    };
  }
  return zoMain(app, ZoImProc::defaultFolders(), hooks);
}
