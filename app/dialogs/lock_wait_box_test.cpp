// The box a save shows while another holds the file's lock, over a lock the test plays: its
// words name the holder and follow it when another takes the lock over, the loop inside it goes
// on, and it ends with the lock taken, or stopped by Stop Waiting, Escape or closing the box;
// Return, Enter and Space, meant for the window under it, leave it waiting.
#include "lock_wait_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <functional>

#include "app_test_support.h"

namespace {

QProgressDialog* shownBox()
{
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QStringLiteral("lockWaitBox") && widget->isVisible())
      return qobject_cast<QProgressDialog*>(widget);
  }
  return nullptr;
}

ZoLockHolder program(const char* name, std::int64_t pid)
{
  ZoLockHolder holder;
  holder.kind = ZoLockHolder::Kind::kOtherProgram;
  holder.program = QString::fromLatin1(name);
  holder.pid = pid;
  return holder;
}

TEST(LockWaitBox, NamesTheHolderAndEndsAsTheUserOrTheLockSays)
{
  enum class Ending { kLetGo, kStopWaiting, kEscape, kClosed, kKeysForTheWindow };
  struct Case {
    const char* name;
    Ending ending;
    int result;
  };
  const Case cases[] = {
      {"the holder lets go", Ending::kLetGo, 0},
      {"Stop Waiting", Ending::kStopWaiting, ECANCELED},
      {"Escape", Ending::kEscape, ECANCELED},
      {"the box closed", Ending::kClosed, ECANCELED},
      {"Return, Enter and Space, then the holder lets go", Ending::kKeysForTheWindow, 0},
  };
  QWidget window;
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // exiftool holds the lock, then hands it to a tagger, which lets go once the test says.
    bool letGo = false;
    bool handedOver = false;
    int tries = 0;
    const ZoHeldLock lock{
        [&] {
          ++tries;
          return letGo ? 0 : EWOULDBLOCK;
        },
        [&] { return handedOver ? program("tagger", 99) : program("exiftool", 42); }};
    QString first;
    QString later;
    bool windowBlocked = false;
    bool stillWaited = false;
    bool looked = false;
    zoWhenTrue([] { return shownBox() != nullptr; },
               [&] {
                 QProgressDialog* box = shownBox();
                 first = box->labelText();
                 windowBlocked = box->isModal() && box->parentWidget() == &window;
                 handedOver = true;
                 zoWhenTrue(
                     [&] { return shownBox() && shownBox()->labelText() != first && tries > 2; },
                     [&] {
                       QProgressDialog* now = shownBox();
                       later = now->labelText();
                       switch (c.ending) {
                         case Ending::kLetGo:
                           letGo = true;
                           break;
                         case Ending::kStopWaiting:
                           for (QPushButton* button : now->findChildren<QPushButton*>()) {
                             if (button->text() == QStringLiteral("Stop Waiting")) button->click();
                           }
                           break;
                         case Ending::kEscape:
                           QTest::keyClick(now, Qt::Key_Escape);
                           break;
                         case Ending::kClosed:
                           now->close();
                           break;
                         case Ending::kKeysForTheWindow: {
                           // Where a user's key goes: the box's focus, else the box itself.
                           QWidget* focus = now->focusWidget() ? now->focusWidget() : now;
                           for (QWidget* target : {focus, static_cast<QWidget*>(now)}) {
                             for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
                               QTest::keyClick(target, key);
                           }
                           // Still waiting a few tries later: then the holder lets go.
                           const int from = tries;
                           zoWhenTrue([&, from] { return tries >= from + 3 || !shownBox(); },
                                      [&] {
                                        stillWaited = shownBox() != nullptr;
                                        looked = true;
                                        letGo = true;
                                      });
                           break;
                         }
                       }
                     });
               });
    ZoLockWaitBox wait(&window, QStringLiteral("photo"), QStringLiteral("/p/photo.tif"),
                       QStringLiteral("Afterwards."));
    EXPECT_EQ(c.result, wait.wait(lock));
    // A wait the keys ended still has the test's look to come.
    if (c.ending == Ending::kKeysForTheWindow) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return looked; }));
    }
    EXPECT_EQ(QStringLiteral("The photo /p/photo.tif is in use: another program (exiftool, pid "
                             "42) is writing it.\n\nAfterwards."),
              first);
    EXPECT_EQ(QStringLiteral("The photo /p/photo.tif is in use: another program (tagger, pid 99) "
                             "is writing it.\n\nAfterwards."),
              later);
    EXPECT_TRUE(windowBlocked);
    if (c.ending == Ending::kKeysForTheWindow) {
      EXPECT_TRUE(stillWaited);
    }
    EXPECT_EQ(nullptr, shownBox());
  }
}

}  // namespace
