// The file run while OK's save or the put back at open waits for another program's lock on the
// photo: the run in this process over the real engine, the lock held by util-linux flock (a real
// second process). The box naming the holder is up before the event loop's first turn inside
// the wait, the loop goes on (a timer of the test fires), no second OK, Cancel or close starts,
// Stop Waiting writes nothing and leaves the window (or the copy) as it was, and once the holder
// lets go the save (or the put back) goes through by itself.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "file_replace.h"
#include "image_view.h"
#include "lock_holder_process.h"
#include "my_main_window.h"
#include "run_modes.h"
#include "tiff_file.h"
#include "zo_first_time_ui.h"
#include "zo_app.h"
#include "zo_image.h"

namespace {

const QString kSample = QStringLiteral(ZO_SAMPLES_DIR "/chelsea.tif");

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A brush stroke of map value `value` (0 cut, 2 compute) down column x of the canvas, by mouse
// events at the pixels' centres, as a user draws it.
void strokeDown(ZoImage* canvas, int value, int x)
{
  canvas->mouseMode = ZoImage::MM_BRUSH;
  canvas->tmValue = value;
  auto device = [canvas](int px, int py) {
    return canvas->transformFromImageToDeviceCoordinates(QPointF(px + 0.5, py + 0.5)).toPoint();
  };
  const int height = canvas->image->height();
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, device(x, 0));
  for (int y = 8; y < height; y += 8) QTest::mouseMove(canvas, device(x, y));
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, device(x, height - 1));
}

// A cut down a quarter of the photo's width and a compute band beside it, then a compute.
void markAndCompute(MyMainWindow& window)
{
  ZoImage* canvas = window.panes[window.activePane]->canvas;
  const int cutX = canvas->image->width() / 4;
  canvas->setLineWidth(2);
  strokeDown(canvas, 0, cutX);
  for (int x = cutX + 5; x <= cutX + 15; x += 4) strokeDown(canvas, 2, x);
  emit window.compute(0);
}

// The box of a wait for the lock, while it shows; null otherwise.
QProgressDialog* waitBox()
{
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QStringLiteral("lockWaitBox") && widget->isVisible())
      return qobject_cast<QProgressDialog*>(widget);
  }
  return nullptr;
}

// Presses the box's Stop Waiting button as a user does.
void stopWaiting(QProgressDialog* box)
{
  for (QPushButton* button : box->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Stop Waiting")) {
      button->click();
      return;
    }
  }
  ADD_FAILURE() << "no Stop Waiting button";
}

// What the test saw of one wait.
struct SeenWait {
  bool boxAtFirstTurn = false;  // the box showed when the loop first turned inside the wait
  QString text;                 // its words then
  bool loopRan = false;         // the test's timer fired while the box showed
};

class LockWaitRun : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    if (!QFileInfo::exists(kSample)) GTEST_SKIP() << "no sample photo";
    photo = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(QFile::copy(kSample, photo));
    ASSERT_TRUE(QFile::setPermissions(photo, QFile::permissions(photo) | QFileDevice::WriteOwner));
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(5);
  }

  // Watches the wait that starts once the loop turns next: records the box and its words, then,
  // once the test's timer has fired a few times while the box shows, runs `then`.
  void watchWait(SeenWait* seen, const std::function<void()>& then)
  {
    QTimer::singleShot(0, qApp, [this, seen, then] {
      QProgressDialog* box = waitBox();
      seen->boxAtFirstTurn = box != nullptr;
      seen->text = box ? box->labelText() : QString();
      const int from = ticks;
      zoWhenTrue([this, from] { return ticks >= from + 3 || !waitBox(); },
                 [seen, then] {
                   seen->loopRan = waitBox() != nullptr;
                   then();
                 });
    });
  }

  // The words the box says about the holder `holder` of the photo.
  QString boxWords(const ZoTestLockHolder& holder, const QString& afterwards) const
  {
    return QStringLiteral(
               "The photo %1 is in use: another program (flock, pid %2) is writing "
               "it.\n\n%3")
        .arg(photo)
        .arg(holder.pid())
        .arg(afterwards);
  }

  // The files beside the photo.
  QStringList files() const
  {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  QTemporaryDir dir;
  QString photo;
  QTimer ticker;
  int ticks = 0;
};

TEST_F(LockWaitRun, OkWaitsForAnotherProgramsLockWithTheWindowLive)
{
  const QByteArray original = readAll(photo);
  auto holder = std::make_unique<ZoTestLockHolder>(QFile::encodeName(photo),
                                                   ZoTestLockHolder::Kind::kFlockProgram);
  ASSERT_TRUE(holder->held());
  const QString afterwards = QStringLiteral(
      "OK saves the photo once that is done. Stop Waiting leaves the photo as it is and the "
      "window open.");
  const QString firstWords = boxWords(*holder, afterwards);

  SeenWait stopped;
  SeenWait letGo;
  bool refusedMeanwhile = false;
  QString failure;
  bool unchanged = false;
  bool openAfterStop = false;
  int statusAfterStop = 0;
  QStringList filesAfterStop;
  QString secondWords;

  zoTestUseRealEngine();
  ZoRunHooks hooks;
  hooks.arguments = QStringList{QStringLiteral("quarnpellix4"), QStringLiteral("x"), photo};
  hooks.windowShown = [&](MyMainWindow& window) {
    QTimer::singleShot(0, &window, [&] {
      markAndCompute(window);
      // First OK: stopped once the loop has been seen running; its failure is read and closed.
      watchWait(&stopped, [&] {
        window.okClicked();
        window.cancelClicked();
        window.close();
        refusedMeanwhile = window.saving && window.isVisible() && window.exitStatus == -1;
        zoWhenModal([&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          failure = box ? box->text() : QStringLiteral("no message box");
          modal->close();
        });
        if (QProgressDialog* box = waitBox()) stopWaiting(box);
      });
      window.okClicked();
      unchanged = readAll(photo) == original;
      openAfterStop = window.isVisible();
      statusAfterStop = window.exitStatus;
      filesAfterStop = files();

      // Second OK, under another hold: the holder lets go while the save waits.
      holder.reset();
      holder = std::make_unique<ZoTestLockHolder>(QFile::encodeName(photo),
                                                  ZoTestLockHolder::Kind::kFlockProgram);
      secondWords = boxWords(*holder, afterwards);
      watchWait(&letGo, [&] { holder->release(); });
      window.okClicked();
    });
  };
  EXPECT_EQ(0, zoRunMode(static_cast<ZOApp&>(*qApp), hooks));

  EXPECT_TRUE(stopped.boxAtFirstTurn);
  EXPECT_EQ(firstWords, stopped.text);
  EXPECT_TRUE(stopped.loopRan);
  EXPECT_TRUE(refusedMeanwhile);
  EXPECT_TRUE(failure.contains(
      QStringLiteral("the save stopped waiting while another program (flock, pid")))
      << failure.toStdString();
  EXPECT_TRUE(failure.contains(QStringLiteral("Nothing was written."))) << failure.toStdString();
  EXPECT_TRUE(unchanged);
  EXPECT_TRUE(openAfterStop);
  EXPECT_EQ(-1, statusAfterStop);
  EXPECT_EQ(QStringList{QStringLiteral("photo.tif")}, filesAfterStop);

  EXPECT_TRUE(letGo.boxAtFirstTurn);
  EXPECT_EQ(secondWords, letGo.text);
  EXPECT_NE(original, readAll(photo));
  EXPECT_NE(nullptr, ZoTiffPhoto::load(photo));
  EXPECT_EQ(QStringList{QStringLiteral("photo.tif")}, files());
}

// The guides shown, over the whole application.
std::vector<ZOFirstTimeUI*> shownGuides()
{
  std::vector<ZOFirstTimeUI*> guides;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* guide = qobject_cast<ZOFirstTimeUI*>(top))
      if (guide->isVisible()) guides.push_back(guide);
  return guides;
}

// At the first start, the guide's check comes while OK waits for flock's lock: no guide covers
// the box, nor the message of the save the user stopped; the guide comes once that is closed.
TEST_F(LockWaitRun, TheStartupGuideWaitsForOksWaitAndItsMessage)
{
  const QString key = QStringLiteral("ZO_SHOW_FIRST_TIME_UI");
  const QByteArray original = readAll(photo);
  ZoTestLockHolder holder(QFile::encodeName(photo), ZoTestLockHolder::Kind::kFlockProgram);
  ASSERT_TRUE(holder.held());
  SeenWait seen;
  size_t guidesWhileWaiting = 0;
  size_t guidesWhileTold = 0;
  QString told;
  bool guideAfter = false;

  zoTestUseRealEngine();
  ZoRunHooks hooks;
  hooks.arguments = QStringList{QStringLiteral("quarnpellix4"), QStringLiteral("x"), photo};
  hooks.windowShown = [&](MyMainWindow& window) {
    QTimer::singleShot(0, &window, [&] {
      markAndCompute(window);
      watchWait(&seen, [&] {
        // The first start's check, while the save waits.
        QSettings().remove(key);
        window.showFirstTimeUI();
        guidesWhileWaiting = shownGuides().size();
        // The message the stopped save ends with, read and closed as a user does.
        zoWhenModal([&](QWidget* modal) {
          guidesWhileTold = shownGuides().size();
          auto* box = qobject_cast<QMessageBox*>(modal);
          told = box ? box->text() : QStringLiteral("no message box");
          modal->close();
        });
        if (QProgressDialog* box = waitBox()) stopWaiting(box);
      });
      window.okClicked();
      // Back in the event loop: the guide, then Cancel.
      zoWhenTrue([] { return !shownGuides().empty(); },
                 [&] {
                   guideAfter = true;
                   for (ZOFirstTimeUI* guide : shownGuides()) guide->skipButton->click();
                   QSettings().setValue(key, true);
                   window.cancelClicked();
                 });
    });
  };
  zoRunMode(static_cast<ZOApp&>(*qApp), hooks);

  EXPECT_TRUE(seen.boxAtFirstTurn);
  EXPECT_EQ(0u, guidesWhileWaiting);
  EXPECT_EQ(0u, guidesWhileTold);
  EXPECT_TRUE(told.contains(QStringLiteral("the save stopped waiting while another program")))
      << told.toStdString();
  EXPECT_TRUE(guideAfter);
  EXPECT_EQ(original, readAll(photo));
  QSettings().setValue(key, true);
}

// A save of the photo killed once it had written it, in a child, then one byte of the photo
// changed as another program would: the next open offers to put the copy back.
void leaveACopyToPutBack(const QString& photo, QByteArray* before, QByteArray* now)
{
  QImage image(kSample);
  ASSERT_FALSE(image.isNull());
  const QString other = photo + QStringLiteral(".tiff");
  ASSERT_TRUE(image.mirrored(true, false).save(other, "TIFF"));
  const QByteArray fresh = readAll(other);
  ASSERT_TRUE(QFile::remove(other));
  // A second name, so that the save writes in place and keeps a copy.
  ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(),
                      QFile::encodeName(photo + QStringLiteral(".link")).constData()));
  *before = readAll(photo);
  const pid_t child = ::fork();
  if (child == 0) {
    gZoSaveStep = [](ZoSaveStep step) {
      if (step == ZoSaveStep::kWritten) ::raise(SIGKILL);
    };
    zoWriteFileSafely(fresh, photo);
    ::_exit(3);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(fresh, readAll(photo));
  QByteArray changed = fresh;
  changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x5A);
  QFile file(photo);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_EQ(changed.size(), file.write(changed));
  file.close();
  ASSERT_NE(nullptr, ZoTiffPhoto::load(photo));
  *now = changed;
}

TEST_F(LockWaitRun, PuttingACopyBackAtOpenWaitsForAnotherProgramsLockInABox)
{
  const QString afterwards = QStringLiteral(
      "The copy is put back once that is done. Stop Waiting leaves the photo and the copy as "
      "they are.");
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "let go");
    for (const QString& name : files()) ASSERT_TRUE(QFile::remove(dir.filePath(name)));
    ASSERT_TRUE(QFile::copy(kSample, photo));
    ASSERT_TRUE(QFile::setPermissions(photo, QFile::permissions(photo) | QFileDevice::WriteOwner));
    QByteArray before;
    QByteArray now;
    leaveACopyToPutBack(photo, &before, &now);
    ASSERT_FALSE(HasFatalFailure());
    const QStringList filesBefore = files();
    ZoTestLockHolder holder(QFile::encodeName(photo), ZoTestLockHolder::Kind::kFlockProgram);
    ASSERT_TRUE(holder.held());
    const QString words = boxWords(holder, afterwards);

    SeenWait seen;
    bool putBackOffered = false;
    QString failure;
    bool windowShown = false;
    // The question about the copy: Put Back, and the wait is watched from the loop's next turn.
    zoWhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QAbstractButton* putBack = nullptr;
      for (QAbstractButton* button : box ? box->buttons() : QList<QAbstractButton*>()) {
        if (button->text() == QStringLiteral("Put Back")) putBack = button;
      }
      putBackOffered = putBack != nullptr;
      if (!putBack) {
        modal->close();
        return;
      }
      watchWait(&seen, [&] {
        if (!stop) {
          holder.release();
          return;
        }
        zoWhenModal([&](QWidget* shown) {
          auto* told = qobject_cast<QMessageBox*>(shown);
          failure = told ? told->text() : QStringLiteral("no message box");
          shown->close();
        });
        if (QProgressDialog* box = waitBox()) stopWaiting(box);
      });
      putBack->click();
    });

    zoTestUseRealEngine();
    ZoRunHooks hooks;
    hooks.arguments = QStringList{QStringLiteral("quarnpellix4"), QStringLiteral("x"), photo};
    hooks.windowShown = [&](MyMainWindow& window) {
      windowShown = true;
      QTimer::singleShot(0, &window, [&window] {
        // The notice of what was put back, closed as a user would before working.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        window.cancelClicked();
      });
    };
    zoRunMode(static_cast<ZOApp&>(*qApp), hooks);

    ASSERT_TRUE(putBackOffered);
    EXPECT_TRUE(seen.boxAtFirstTurn);
    EXPECT_EQ(words, seen.text);
    EXPECT_TRUE(seen.loopRan);
    EXPECT_TRUE(windowShown);
    if (stop) {
      EXPECT_TRUE(failure.contains(QStringLiteral(
          "putting the copy back stopped waiting while another program (flock, pid")))
          << failure.toStdString();
      EXPECT_EQ(now, readAll(photo));
      EXPECT_EQ(filesBefore, files());
    } else {
      EXPECT_EQ(before, readAll(photo));
    }
    holder.release();
  }
}

}  // namespace
