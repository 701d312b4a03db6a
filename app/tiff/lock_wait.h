// lock_wait.h - how a save or a put back waits for the lock another holds on the file it writes.
//
// One writer of a file at a time: a save (file_replace.h) and a put back (interrupted_save.h)
// take an exclusive lock (flock) on the file before they write it. When another holds it, they
// hand the wait to a ZoLockWait their caller gives them: the window's waits without blocking its
// event loop, shows who holds the lock and lets the user stop waiting (lock_wait_box.h).
// Without one they sleep between looks, for at most gZoSaveLockPatienceMs (file_replace.h):
// for tests and callers that have no window, never for the user-interface thread.
#ifndef LOCK_WAIT_H
#define LOCK_WAIT_H

#include <functional>

#include "lock_holder.h"

// A lock found held by another, as a waiter sees it.
struct ZoHeldLock {
  // Tries to take the lock without waiting: 0 once it is taken, EWOULDBLOCK while another still
  // holds it, else the errno value of a failure (which ends the wait).
  std::function<int()> tryAgain;
  // Who holds it now, as far as the system tells (lock_holder.h).
  std::function<ZoLockHolder()> holder;
};

class ZoLockWait {
 public:
  virtual ~ZoLockWait() = default;
  // Waits until `lock.tryAgain()` takes the lock; called on the thread of the save, which goes
  // on once this returns. Answers 0 once the lock is taken; ECANCELED when the user
  // stopped waiting; EWOULDBLOCK when the wait gave up; or the failure tryAgain answered. The
  // save or put back writes nothing unless it answers 0.
  virtual int wait(const ZoHeldLock& lock) = 0;
};

#endif
