// lock_wait_box.h - the wait for another's lock on a file the user saves, shown: a box says
// which file is in use and who holds its lock, and offers to stop waiting, while the event loop
// goes on (the window repaints, its timers run).
#ifndef LOCK_WAIT_BOX_H
#define LOCK_WAIT_BOX_H

#include <QString>

#include "lock_wait.h"

class QWidget;

// A ZoLockWait (lock_wait.h) for the user-interface thread. The box shows as soon as the wait
// starts: window-modal over `parent` (the window stays live but takes no input, so no second OK,
// edit or close starts under the save), or, without a parent (at open, before any window),
// application-modal on its own. It reads "The <thing> <path> is in use: <holder> is writing
// it.", then `afterwards` (what happens once the lock is let go, and what stopping leaves), and
// keeps the holder's words up to date. A local event loop runs while it shows, retrying the lock
// every 100 ms (no processor kept busy, nothing sleeps); it ends when the lock is taken or the
// user presses Stop Waiting (a click or Escape; Return, Enter and Space leave it waiting) or
// closes the box, which answers ECANCELED. Without a screen
// nothing shows: the loop retries for at most gZoSaveLockPatienceMs (file_replace.h), then
// answers EWOULDBLOCK. The box's object name is "lockWaitBox".
class ZoLockWaitBox : public ZoLockWait {
 public:
  // `thing` is "photo" or "file"; `path` the file's name in words (zoPathText).
  ZoLockWaitBox(QWidget* parent, const QString& thing, const QString& path,
                const QString& afterwards);
  int wait(const ZoHeldLock& lock) override;

 private:
  QString text(const ZoLockHolder& holder) const;

  QWidget* parent_;
  QString thing_;
  QString path_;
  QString afterwards_;
};

#endif
