// lock_wait_box.cpp - the box shown while a save or a put back waits for another's lock.
#include "lock_wait_box.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <cerrno>

#include "file_replace.h"

namespace {

QString tr(const char* text)
{
  return QCoreApplication::translate("ZoLockWaitBox", text);
}

// How often the lock is tried again: the save goes on at most this long after the other lets
// go, and the look costs one system call.
constexpr int kRetryMs = 100;
// How often who holds the lock is looked up again (a few small reads of /proc).
constexpr int kLookMs = 1000;

}  // namespace

ZoLockWaitBox::ZoLockWaitBox(QWidget* parent, const QString& thing, const QString& path,
                             const QString& afterwards)
    : parent_(parent), thing_(thing), path_(path), afterwards_(afterwards)
{
}

QString ZoLockWaitBox::text(const ZoLockHolder& holder) const
{
  return tr("The %1 %2 is in use: %3 is writing it.")
             .arg(thing_, path_, zoLockHolderWords(holder, thing_)) +
         QStringLiteral("\n\n") + afterwards_;
}

int ZoLockWaitBox::wait(const ZoHeldLock& lock)
{
  const bool screen = QGuiApplication::primaryScreen() != nullptr;
  int result = EWOULDBLOCK;
  QEventLoop loop;
  QProgressDialog box(parent_);
  box.setObjectName(QStringLiteral("lockWaitBox"));
  box.setWindowTitle(tr("Waiting for the %1").arg(thing_));
  box.setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
  auto* label = new QLabel(&box);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  box.setLabel(label);
  // Stop Waiting gives the save up, so only a click or Escape presses it: a Return, Enter or
  // Space the user meant for the window reaches the box while it shows, and must not end the
  // wait. The button is no default (not even while focused) and takes no focus.
  box.setCancelButtonText(tr("Stop Waiting"));
  QPushButton* stopButton = box.findChild<QPushButton*>();
  stopButton->setAutoDefault(false);
  stopButton->setFocusPolicy(Qt::NoFocus);
  box.setRange(0, 0);  // a busy bar: how long the other takes is not known
  box.setAutoReset(false);
  box.setAutoClose(false);
  box.setMinimumDuration(0);
  label->setText(text(lock.holder()));
  auto stop = [&result, &loop] {
    result = ECANCELED;
    loop.quit();
  };
  QObject::connect(&box, &QProgressDialog::canceled, &loop, stop);
  QObject::connect(&box, &QDialog::rejected, &loop, stop);

  QElapsedTimer waited;
  waited.start();
  QElapsedTimer looked;
  looked.start();
  QTimer retry;
  retry.setInterval(kRetryMs);
  QObject::connect(&retry, &QTimer::timeout, &loop, [&] {
    const int tried = lock.tryAgain();
    if (tried != EWOULDBLOCK) {
      result = tried;
      loop.quit();
    } else if (!screen && waited.elapsed() >= gZoSaveLockPatienceMs) {
      loop.quit();
    } else if (looked.elapsed() >= kLookMs) {
      looked.restart();
      const QString now = text(lock.holder());
      if (label->text() != now) label->setText(now);
    }
  });
  retry.start();
  if (screen) box.show();
  loop.exec();
  retry.stop();
  QObject::disconnect(&box, nullptr, &loop, nullptr);
  box.hide();
  return result;
}
