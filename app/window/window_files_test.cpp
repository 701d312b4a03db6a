// The main window's undo and redo buttons and its trimap and mask files, over the real engine:
// the buttons follow the document's history status and step the map back and forward; a saved
// file carries the map with its trimap or mask marker, a failed save keeps an existing file, a
// load takes only 8-bit grey files of the picture's size and sets the window up by the marker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "file_answers.h"
#include "file_size_limit.h"
#include "image_view.h"
#include "lock_holder_process.h"
#include "my_main_window.h"
#include "window_run.h"
#include "zo_image.h"
#include "zo_image_data.h"
#include "zo_improc.h"
#include "zo_slider.h"

namespace {

// The shared run with a COMPUTE band painter.
struct WindowRun : ZoTestWindowRun {
  // A COMPUTE band down the middle, between the cut and the keep halves.
  void paintBand()
  {
    ZoImage* canvas = window->panes[0]->canvas;
    QPoint top(w / 2, 0), bottom(w / 2, h - 1);
    emit canvas->drawAlphaLine(top, bottom, 3, 2, ZoImage::MM_BRUSH);
    emit canvas->drawAlphaLine(bottom, bottom, -1, 2, ZoImage::MM_BRUSH);
  }
};

// ---------------------------------------------------------------------------------------------
// Undo and redo

TEST(UndoRedoWindowTest, ButtonsStartDisabledAndCtrlZDoesNothing)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  ASSERT_NE(w.undoButton, nullptr);
  ASSERT_NE(w.redoButton, nullptr);
  EXPECT_EQ(w.historyStatus, 0);
  EXPECT_FALSE(w.undoButton->isEnabled());
  EXPECT_FALSE(w.redoButton->isEnabled());

  struct Expected {
    QToolButton* button;
    const char* tip;
    QKeySequence shortcut;
  };
  for (const Expected& e : {Expected{w.undoButton, "(Ctrl-Z) Undo", QKeySequence("Ctrl+Z")},
                            Expected{w.redoButton, "(Ctrl-Shift-Z) Redo",
                                     QKeySequence("Ctrl+Shift+Z")}}) {
    EXPECT_EQ(e.button->toolTip(), QString::fromLatin1(e.tip));
    EXPECT_EQ(e.button->shortcut(), e.shortcut);
    EXPECT_EQ(e.button->size(), QSize(22, 22));
    EXPECT_EQ(e.button->iconSize(), QSize(17, 17));
    EXPECT_EQ(e.button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_TRUE(e.button->autoRaise());
    EXPECT_TRUE(e.button->isVisible());
    EXPECT_TRUE(w.leftPanel->isAncestorOf(e.button));
  }

  // Nothing to undo or redo: the shortcuts of the disabled buttons do nothing.
  const std::vector<uchar> before = run.mapBytes();
  QSignalSpy requests(&w, &MyMainWindow::requestUndoRedo);
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(requests.count(), 0);
  EXPECT_EQ(run.mapBytes(), before);

  // After a stroke the same shortcut undoes it.
  run.paintBand();
  QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
  // A shortcut clicks its button as an animation, from the event loop; the disabled shortcuts
  // above would have come first.
  EXPECT_TRUE(QTest::qWaitFor([&] { return requests.count() > 0; }, 60000));
  QCoreApplication::processEvents();
  ASSERT_EQ(requests.count(), 1);
  EXPECT_EQ(requests.at(0).at(0).toInt(), 2);
  EXPECT_EQ(run.mapBytes(), before);
}

TEST(UndoRedoWindowTest, StatusEnablesTheButtons)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  const struct {
    int status;
    bool undo, redo;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
               // Only bits 0 and 1 count.
               {4, false, false}, {5, true, false}, {7, true, true}, {-1, true, true}};
  for (const auto& c : cases) {
    w.setEnableUndoReDo(c.status);
    EXPECT_EQ(w.historyStatus, c.status);
    EXPECT_EQ(w.undoButton->isEnabled(), c.undo) << c.status;
    EXPECT_EQ(w.redoButton->isEnabled(), c.redo) << c.status;
  }
}

TEST(UndoRedoWindowTest, StrokeUndoRedo)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  std::vector<int> statuses;
  QObject::connect(w.imageData, &ZoImageData::historyStatusChange,
                   [&](int status) { statuses.push_back(status); });
  const std::vector<uchar> before = run.mapBytes();
  run.paintBand();
  const std::vector<uchar> painted = run.mapBytes();
  ASSERT_NE(painted, before);
  EXPECT_EQ(statuses, std::vector<int>{1});
  EXPECT_TRUE(w.undoButton->isEnabled());
  EXPECT_FALSE(w.redoButton->isEnabled());

  QSignalSpy requests(&w, &MyMainWindow::requestUndoRedo);
  w.undoButton->click();
  EXPECT_EQ(run.mapBytes(), before);
  EXPECT_EQ(statuses.back(), 2);
  EXPECT_FALSE(w.undoButton->isEnabled());
  EXPECT_TRUE(w.redoButton->isEnabled());
  // The pane shows the map undone: the band's pixels are the picture's own trimap colours again.
  const QRgb undone = w.viewImages[0]->pixel(WindowRun::w / 2, 10);

  w.redoButton->click();
  EXPECT_EQ(run.mapBytes(), painted);
  EXPECT_EQ(statuses.back(), 1);
  EXPECT_TRUE(w.undoButton->isEnabled());
  EXPECT_FALSE(w.redoButton->isEnabled());
  EXPECT_NE(w.viewImages[0]->pixel(WindowRun::w / 2, 10), undone);

  ASSERT_EQ(requests.count(), 2);
  EXPECT_EQ(requests.at(0).at(0).toInt(), 2);
  EXPECT_EQ(requests.at(1).at(0).toInt(), 3);
}

// The style sheets draw the buttons' pictures by state: dim when disabled, light when enabled.
TEST(UndoRedoWindowTest, ButtonsShowTheirPictures)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  for (QToolButton* button : {w.undoButton, w.redoButton}) {
    // A point on the arrow's straight part (x 6 to 12 at row 9 of the undo picture, mirrored
    // for redo): light on the dark ground when enabled, dim when disabled.
    const QPoint onArrow(button == w.undoButton ? 10 : 11, 9);
    for (bool enabled : {false, true}) {
      button->setEnabled(enabled);
      const QImage shot = button->grab().toImage();
      ASSERT_FALSE(shot.isNull());
      const int arrow = qGray(shot.pixel(onArrow));
      EXPECT_LT(qGray(shot.pixel(2, 19)), 70);
      EXPECT_TRUE(enabled ? arrow > 160 : arrow > 80 && arrow < 120) << arrow << " "
          << button->toolTip().toStdString() << " " << enabled;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Trimap and mask files

// Answers the window's file commands as a user would: a file question gets the name that save()
// or load() gives, in place of the dialog; a real file dialog (shown by a command run directly)
// is cancelled; a message box is read and closed. Dialogs and boxes are answered from a timer
// polling for the active modal widget.
class MaskFilesTest : public ::testing::Test {
 protected:
  struct Dialog {
    QString title;
    QStringList filters;
    QFileDialog::AcceptMode mode;
    QStringList proposed;
  };

  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [this] { answer(); });
    poll.start();
  }

  void answer()
  {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      dialogs.push_back({dialog->windowTitle(), dialog->nameFilters(), dialog->acceptMode(),
                         dialog->selectedFiles()});
      dialog->reject();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      messages.push_back(box->text());
      EXPECT_EQ(box->parentWidget(), nullptr);
      EXPECT_FALSE(box->iconPixmap().isNull());
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      box->button(QMessageBox::Ok)->click();
    }
  }

  void save(WindowRun& run, const QString& path)
  {
    choosing(path, [&run] { run.window->doSaveAlpha(); });
  }
  void load(WindowRun& run, const QString& path)
  {
    choosing(path, [&run] { run.window->doLoadAlpha(); });
  }
  // Runs `command`, answering its file question with `path`; the question is recorded as the
  // dialog that would have shown.
  void choosing(const QString& path, const std::function<void()>& command)
  {
    ZoFileAnswers answers({path});
    command();
    for (const ZoFileQuestion& q : answers.questions)
      dialogs.push_back({q.title, q.filter.split(QStringLiteral(";;")),
                         q.mode == ZoFileQuestion::Save ? QFileDialog::AcceptSave
                                                        : QFileDialog::AcceptOpen,
                         QStringList{q.start}});
  }
  QString path(const QString& name) const { return dir.filePath(name); }

  // The bytes of an 8-bit grey file.
  static std::vector<uchar> fileBytes(const QString& path)
  {
    const QImage image(path);
    EXPECT_EQ(image.format(), QImage::Format_Grayscale8) << path.toStdString();
    std::vector<uchar> bytes;
    for (int y = 0; y < image.height(); ++y)
      bytes.insert(bytes.end(), image.constScanLine(y), image.constScanLine(y) + image.width());
    return bytes;
  }

  // A TIFF of the run's size with the given bytes: 8-bit grey, marked mask or trimap by byte 0.
  QString writeGreyFile(const QString& name, const std::vector<uchar>& bytes)
  {
    QImage image(WindowRun::w, WindowRun::h, QImage::Format_Grayscale8);
    for (int y = 0; y < WindowRun::h; ++y)
      std::copy_n(bytes.begin() + y * WindowRun::w, WindowRun::w, image.scanLine(y));
    const QString p = path(name);
    QImageWriter writer(p, "TIFF");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return p;
  }

  static const QString kSaveFailed;
  static const QString kLoadFailed;

  QTemporaryDir dir;
  QTimer poll;
  std::vector<Dialog> dialogs;
  std::vector<QString> messages;
};

// The heading of a failed save's message; the save's own words follow, naming the file.
const QString MaskFilesTest::kSaveFailed = QStringLiteral("<h3>Failed to Save Trimap/Mask</h3><p>");
const QString MaskFilesTest::kLoadFailed = QStringLiteral(
    "<h3>TriMap/Mask Failed To Load</h3><p>Please make sure that the trimap or mask is for this "
    "image.");

// The marker in bit 1 of the first pixel: set before any computed mask, clear after; only that
// bit changes, in the file only. The format is TIFF whatever the name.
TEST_F(MaskFilesTest, SavedFileCarriesTheMarker)
{
  const struct {
    bool maskComputed;
    uchar first, saved;
  } cases[] = {{false, 255, 255}, {false, 1, 3}, {false, 126, 126}, {false, 0, 2},
               {true, 255, 253},  {true, 254, 252}, {true, 0, 0},    {true, 3, 1}};
  WindowRun run;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maskComputed << " " << int(c.first));
    run.window->maskComputed = c.maskComputed;
    run.map(0, 0) = c.first;
    const std::vector<uchar> inMemory = run.mask;
    // Every other name ends in ".png": the file is a TIFF all the same.
    const QString file =
        path(QStringLiteral("map%1.%2").arg(n).arg(n % 2 ? QStringLiteral("png") : QStringLiteral("tiff")));
    ++n;
    save(run, file);
    EXPECT_EQ(run.mask, inMemory);
    std::vector<uchar> expected = run.mapBytes();
    expected[0] = c.saved;
    EXPECT_EQ(fileBytes(file), expected);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray magic = written.read(4);
    EXPECT_TRUE(magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4));
  }
  EXPECT_TRUE(messages.empty());

  ASSERT_EQ(dialogs.size(), std::size(cases));
  EXPECT_EQ(dialogs[0].title, QStringLiteral("Save TriMap/Mask"));
  EXPECT_EQ(dialogs[0].filters, QStringList{QStringLiteral("Images (*.tiff)")});
  EXPECT_EQ(dialogs[0].mode, QFileDialog::AcceptSave);
  ASSERT_FALSE(dialogs[0].proposed.isEmpty());
  EXPECT_TRUE(dialogs[0].proposed[0].endsWith(QStringLiteral("/untitled.tiff")))
      << dialogs[0].proposed[0].toStdString();
}

// A map file saved over one another program (util-linux flock) holds locked: a box over the
// window names flock while the event loop goes on; Stop Waiting leaves the file and the map as
// they were and says the save was stopped with nothing written, and once flock lets go the save
// goes through.
TEST_F(MaskFilesTest, SavingOverAFileAnotherProgramHoldsWaitsInABox)
{
  WindowRun run;
  run.map(0, 0) = 255;
  const std::vector<uchar> inMemory = run.mask;
  const QString file = path(QStringLiteral("map.tiff"));
  writeGreyFile(QStringLiteral("map.tiff"), std::vector<uchar>(size_t(WindowRun::w) * WindowRun::h, 7));
  const QByteArray before = [&file] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "let go");
    messages.clear();
    ZoTestLockHolder holder(QFile::encodeName(file), ZoTestLockHolder::Kind::kFlockProgram);
    ASSERT_TRUE(holder.held());
    const pid_t pid = holder.pid();
    QString shown;
    bool refused = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
      if (!box || box->objectName() != QStringLiteral("lockWaitBox")) return;
      watch.stop();
      shown = box->labelText();
      run.window->okClicked();
      run.window->cancelClicked();
      refused = run.window->isVisible() && run.window->exitStatus == -1;
      if (!stop) {
        holder.release();
        return;
      }
      for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Stop Waiting")) button->click();
      }
    });
    watch.start();
    save(run, file);
    EXPECT_EQ(QStringLiteral("The file %1 is in use: another program (flock, pid %2) is writing "
                             "it.\n\nIt is saved once that is done. Stop Waiting leaves the file "
                             "as it is.")
                  .arg(file)
                  .arg(pid)
                  .toStdString(),
              shown.toStdString());
    EXPECT_TRUE(refused);
    EXPECT_EQ(run.mask, inMemory);
    if (stop) {
      // Told as stopped, nothing written: no cause that was not there.
      ASSERT_EQ(1u, messages.size());
      const QString& told = messages[0];
      EXPECT_TRUE(told.startsWith(kSaveFailed + file + QStringLiteral(": "))) << told.toStdString();
      EXPECT_TRUE(told.contains(QStringLiteral("stopped waiting while another program (flock, "
                                               "pid %1)")
                                    .arg(pid)))
          << told.toStdString();
      EXPECT_TRUE(told.contains(QStringLiteral("Nothing was written."))) << told.toStdString();
      EXPECT_FALSE(told.contains(QStringLiteral("permission"))) << told.toStdString();
      QFile kept(file);
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(before, kept.readAll());
    } else {
      EXPECT_TRUE(messages.empty());
      std::vector<uchar> expected = run.mapBytes();
      expected[0] = 255;
      EXPECT_EQ(fileBytes(file), expected);
    }
    EXPECT_EQ(QStringList{QStringLiteral("map.tiff")},
              QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
}

// A save that cannot be written: the message naming the file and the cause, the map as it was,
// an existing file intact and no temporary file left beside it.
TEST_F(MaskFilesTest, FailedSaveKeepsTheOldFileAndTheMap)
{
  WindowRun run;
  run.map(0, 0) = 255;
  const std::vector<uchar> inMemory = run.mask;

  const QString old = path(QStringLiteral("old.tiff"));
  {
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the user's earlier mask");
  }
  {
    const FileSizeLimit full(64);
    save(run, old);
  }
  // A folder that does not exist.
  save(run, path(QStringLiteral("missing/map.tiff")));

  // Each message names the file and what went wrong, not a guess at the cause.
  const struct {
    QString file;
    QString cause;
  } told[] = {{old, QString::fromLocal8Bit(std::strerror(EFBIG))},
              {path(QStringLiteral("missing/map.tiff")),
               QString::fromLocal8Bit(std::strerror(ENOENT))}};
  ASSERT_EQ(std::size(told), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i].toStdString());
    EXPECT_TRUE(messages[i].startsWith(kSaveFailed + told[i].file + QStringLiteral(": ")));
    EXPECT_TRUE(messages[i].contains(told[i].cause));
    EXPECT_FALSE(messages[i].contains(QStringLiteral("permission")));
  }
  EXPECT_EQ(run.mask, inMemory);
  QFile file(old);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("the user's earlier mask"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("old.tiff")});
}

// Both dialogs start in the user's Desktop folder; without one, in the photo's folder (a file
// run) or the home folder (a host run), never in the process's working folder.
TEST_F(MaskFilesTest, DialogsStartInThePhotosFolderWithoutADesktop)
{
  const QByteArray home = qgetenv("HOME");
  const QString fakeHome = path(QStringLiteral("home"));
  const QString photos = path(QStringLiteral("photos"));
  ASSERT_TRUE(QDir().mkpath(fakeHome) && QDir().mkpath(photos));
  qputenv("HOME", QFile::encodeName(fakeHome));
  WindowRun run;
  struct Case {
    const char* name;
    bool desktop;
    QString photoFolder;
    QString expected;
  };
  const Case cases[] = {
      {"a file run without a Desktop", false, photos, photos},
      {"a host run without a Desktop", false, QString(), fakeHome},
      {"a file run with a Desktop", true, photos, fakeHome + QStringLiteral("/Desktop")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.desktop) {
      ASSERT_TRUE(QDir().mkpath(fakeHome + QStringLiteral("/Desktop")));
    }
    run.window->photoFolder = c.photoFolder;
    dialogs.clear();
    choosing(QString(), [&run] { run.window->doSaveAlpha(); });
    choosing(QString(), [&run] { run.window->doLoadAlpha(); });
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].proposed, QStringList{c.expected + QStringLiteral("/untitled.tiff")});
    EXPECT_EQ(dialogs[1].proposed, QStringList{c.expected});
  }
  qputenv("HOME", home);
}

TEST_F(MaskFilesTest, CancelledDialogsChangeNothing)
{
  WindowRun run;
  run.paintBand();
  const std::vector<uchar> inMemory = run.mask;
  run.window->doSaveAlpha();
  run.window->doLoadAlpha();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].title, QStringLiteral("Load TriMap/Mask"));
  EXPECT_EQ(dialogs[1].filters, QStringList{QStringLiteral("Images (*.tiff)")});
  EXPECT_EQ(dialogs[1].mode, QFileDialog::AcceptOpen);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(run.mask, inMemory);
  EXPECT_EQ(run.window->historyStatus, 1);
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// Files that are not an 8-bit grey map of the picture's size are refused with the message, and
// nothing changes: map, history, views, controls.
TEST_F(MaskFilesTest, RefusedFilesChangeNothing)
{
  QImage grey(WindowRun::w, WindowRun::h, QImage::Format_Grayscale8);
  for (int y = 0; y < WindowRun::h; ++y)
    for (int x = 0; x < WindowRun::w; ++x) grey.scanLine(y)[x] = uchar(x * 6 + y);
  QImage palette = grey.convertToFormat(QImage::Format_Indexed8);
  QList<QRgb> colours(256);
  for (int i = 0; i < 256; ++i) colours[i] = qRgb(i, 255 - i, 0);
  palette.setColorTable(colours);
  const struct {
    const char* name;
    QImage image;
  } files[] = {
      {"mono.tiff", grey.convertToFormat(QImage::Format_Mono)},
      {"deep.tiff", grey.convertToFormat(QImage::Format_Grayscale16)},
      {"colour.tiff", grey.convertToFormat(QImage::Format_RGB32)},
      {"palette.tiff", palette},
      {"narrow.tiff", grey.copy(0, 0, WindowRun::w - 1, WindowRun::h)},
      {"tall.tiff", grey.copy(0, 0, WindowRun::w, WindowRun::h + 1)},
  };
  std::vector<QString> paths;
  for (const auto& f : files) {
    paths.push_back(path(QString::fromLatin1(f.name)));
    QImageWriter writer(paths.back(), "TIFF");
    ASSERT_TRUE(writer.write(f.image)) << f.name;
  }
  paths.push_back(path(QStringLiteral("text.tiff")));
  {
    QFile text(paths.back());
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
  }

  WindowRun run;
  MyMainWindow& w = *run.window;
  run.paintBand();
  const std::vector<uchar> inMemory = run.mask;
  const QImage view = w.viewImages[0]->copy();
  for (const QString& p : paths) {
    SCOPED_TRACE(p.toStdString());
    messages.clear();
    load(run, p);
    EXPECT_EQ(messages, std::vector<QString>{kLoadFailed});
    EXPECT_EQ(run.mask, inMemory);
    EXPECT_EQ(*w.viewImages[0], view);
    EXPECT_EQ(w.historyStatus, 1);
    EXPECT_EQ(w.viewGroup->checkedId(), 1);
    EXPECT_TRUE(w.refinementGroup->isHidden());
    EXPECT_TRUE(w.magicBrushRow->isHidden());
    EXPECT_FALSE(w.maskComputed);
  }
  // One undo step is still the stroke's.
  w.undoButton->click();
  EXPECT_EQ(w.historyStatus, 2);
}

// A mask file loaded before any compute: refinement and Magic Brush shown and on, the Mask
// Strength offset applied, the Mask view; it counts as no compute (OK reminds). A second mask
// load leaves the Magic Brush on.
TEST_F(MaskFilesTest, MaskLoadBeforeAnyCompute)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  std::vector<uchar> bytes(size_t(WindowRun::w) * WindowRun::h);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uchar((i * 2) % 256);  // even: mask
  bytes[0] = 200;
  const QString file = writeGreyFile(QStringLiteral("mask.tiff"), bytes);
  w.strengthSlider->value = 30;  // the slider's value, not yet applied
  ASSERT_EQ(w.imageData->thresholdHigh, 255);

  load(run, file);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(run.mapBytes(), bytes);
  EXPECT_EQ(w.historyStatus, 1);
  EXPECT_FALSE(w.refinementGroup->isHidden());
  EXPECT_FALSE(w.magicBrushRow->isHidden());
  EXPECT_TRUE(w.magicBrushToggle->isChecked());
  EXPECT_EQ(w.panes[0]->canvas->autoCompute, 1);
  EXPECT_EQ(w.imageData->thresholdHigh, 255 - 30);
  EXPECT_EQ(w.viewGroup->checkedId(), 2);
  EXPECT_FALSE(w.maskComputed);
  EXPECT_FALSE(gZoLib_p->computed);

  load(run, file);
  EXPECT_TRUE(w.magicBrushToggle->isChecked());
  EXPECT_EQ(w.panes[0]->canvas->autoCompute, 1);
  EXPECT_EQ(w.viewGroup->checkedId(), 2);

  w.okButton->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith(QStringLiteral("<h3>Reminder</h3>")));
  EXPECT_EQ(w.exitStatus, -1);
  EXPECT_TRUE(w.isVisible());
}

// Compute, then a trimap saved before it is loaded back: the window returns to the trimap state;
// a later compute makes the map a mask again, and a save marks it so.
TEST_F(MaskFilesTest, TrimapLoadAfterComputeAndComputeAgain)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  run.paintBand();
  const QString trimap = path(QStringLiteral("trimap.tiff"));
  save(run, trimap);
  const std::vector<uchar> saved = fileBytes(trimap);
  ASSERT_EQ(saved[0] & 2, 2);

  w.computeClicked();
  ASSERT_TRUE(w.maskComputed);
  ASSERT_TRUE(w.magicBrushToggle->isChecked());
  ASSERT_FALSE(w.refinementGroup->isHidden());
  ASSERT_EQ(w.viewGroup->checkedId(), 2);

  load(run, trimap);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(run.mapBytes(), saved);  // the marker stays in the first pixel
  EXPECT_FALSE(w.maskComputed);
  EXPECT_FALSE(w.magicBrushToggle->isChecked());
  EXPECT_EQ(w.panes[0]->canvas->autoCompute, 0);
  EXPECT_TRUE(w.refinementGroup->isHidden());
  EXPECT_EQ(w.viewGroup->checkedId(), 1);
  EXPECT_TRUE(gZoLib_p->computed);  // a load is no compute, nor does it undo one

  // The loaded trimap is loaded again: the Magic Brush stays off.
  load(run, trimap);
  EXPECT_FALSE(w.magicBrushToggle->isChecked());

  // The compute after the load is the map's first as a mask.
  w.computeClicked();
  EXPECT_TRUE(w.maskComputed);
  EXPECT_TRUE(w.magicBrushToggle->isChecked());
  EXPECT_FALSE(w.refinementGroup->isHidden());
  EXPECT_EQ(w.viewGroup->checkedId(), 2);
  const QString mask = path(QStringLiteral("mask.tiff"));
  save(run, mask);
  EXPECT_EQ(fileBytes(mask)[0] & 2, 0);
  EXPECT_TRUE(messages.empty());
}

// The Magic Brush follows the state the window asks for, whatever it was: a mask load after the
// user switched it off turns it on, a reset turns it off.
TEST_F(MaskFilesTest, MagicBrushIsSetNotToggled)
{
  WindowRun run;
  MyMainWindow& w = *run.window;
  // Cut marks on the left, keep marks on the right, a compute band between; the first pixel,
  // a cut mark (1), has bit 1 clear: a mask.
  std::vector<uchar> bytes(size_t(WindowRun::w) * WindowRun::h);
  for (int y = 0; y < WindowRun::h; ++y)
    for (int x = 0; x < WindowRun::w; ++x)
      bytes[size_t(y) * WindowRun::w + x] = x < 18 ? 1 : x > 22 ? 255 : 126;
  const QString file = writeGreyFile(QStringLiteral("mask.tiff"), bytes);
  load(run, file);
  ASSERT_TRUE(w.magicBrushToggle->isChecked());

  // A first compute after a mask load keeps it on.
  w.computeClicked();
  ASSERT_TRUE(gZoLib_p->computed);
  EXPECT_TRUE(w.magicBrushToggle->isChecked());

  w.resetToCompute();
  EXPECT_FALSE(w.magicBrushToggle->isChecked());
  EXPECT_EQ(w.panes[0]->canvas->autoCompute, 0);
  EXPECT_TRUE(w.magicBrushRow->isHidden());
  w.resetToCompute();
  EXPECT_FALSE(w.magicBrushToggle->isChecked());
}

}  // namespace
