// lock_holder_process.h - another process holding a lock on a file, for the tests of what a
// save or a put back does while it waits for that lock.
//
// The holder is a real second process (its own open file description), of one of three kinds:
// util-linux's `flock` running `sh -c 'echo held; read line'` (another program, named "flock"),
// or a child forked from the test holding an flock or a POSIX lock (the same program file as the
// test: "another save"). The constructor returns once the lock is held; release() lets it go and
// returns once it is let go (except after endTaker(), where flock's shell, no child of the test,
// lets it go a moment later).
#ifndef ZO_TESTING_LOCK_HOLDER_PROCESS_H
#define ZO_TESTING_LOCK_HOLDER_PROCESS_H

#include <QByteArray>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

class ZoTestLockHolder {
 public:
  enum class Kind {
    kFlockProgram,  // util-linux flock, its command a shell that holds the lock's descriptor
    kForkedFlock,   // a child of the test, flock(LOCK_EX)
    kForkedPosix,   // a child of the test, a POSIX write lock over the whole file (F_SETLK)
  };

  ZoTestLockHolder(const QByteArray& path, Kind kind)
  {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only the test keeps the pipes' other ends: the end of its input reaches the holder.
      ::close(toChild[1]);
      ::close(fromChild[0]);
      if (kind == Kind::kFlockProgram) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::execlp("flock", "flock", path.constData(), "sh", "-c", "echo held; read line",
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      const bool locked = fd >= 0 && (kind == Kind::kForkedFlock ? ::flock(fd, LOCK_EX) == 0
                                                                 : ::fcntl(fd, F_SETLKW, &range) == 0);
      if (!locked || ::write(fromChild[1], "held\n", 5) != 5) ::_exit(1);
      char line;
      while (::read(toChild[0], &line, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    // "held" once the lock is taken; nothing (the end of the pipe) when it could not be.
    char said[5] = {};
    ssize_t got = 0;
    while (got < 5) {
      const ssize_t n = ::read(fromChild[0], said + got, size_t(5 - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    ::close(fromChild[0]);
    held_ = got == 5;
  }
  ~ZoTestLockHolder() { release(); }
  ZoTestLockHolder(const ZoTestLockHolder&) = delete;
  ZoTestLockHolder& operator=(const ZoTestLockHolder&) = delete;

  // Whether the lock was taken.
  bool held() const { return held_; }
  // The process that took the lock (for kFlockProgram, flock itself).
  pid_t pid() const { return pid_; }

  // Lets the lock go: the holder reads the end of its input and ends (flock's shell first, then
  // flock). Returns once the process that took the lock has ended.
  void release()
  {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
    if (pid_ > 0) {
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    held_ = false;
  }

  // Kills the process that took the lock (flock itself) and waits for it; a child that kept the
  // lock's descriptor (flock's shell) holds the lock on, until release().
  void endTaker()
  {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool held_ = false;
};

#endif  // ZO_TESTING_LOCK_HOLDER_PROCESS_H
