// lock_holder.h - who holds the lock on a file that a save or a put back waits for, as far as
// the system tells: /proc/locks names the process that took each lock (flock, POSIX or
// open-file-description lock) on the file's device and inode, and /proc/<pid> what that process
// is. Only words for the user come of it; nothing decides by it.
#ifndef LOCK_HOLDER_H
#define LOCK_HOLDER_H

#include <QString>

#include <cstdint>

// The process holding a lock on a file.
struct ZoLockHolder {
  enum class Kind {
    kUnknown,       // no lock seen, or its process cannot be told (another user's namespace,
                    // an open-file-description lock, which names none, a process that is gone)
    kThisProgram,   // this process, or another running the same program file: another save
    kOtherProgram,  // another program
  };
  Kind kind = Kind::kUnknown;
  std::int64_t pid = 0;  // the holder's process id; 0 when unknown
  QString program;       // its name ("exiftool"), as the system keeps it; empty when unknown
};

// Who holds a lock on the file open as `fd` (asked of a file this process does not hold locked
// through `fd`). A whole-file lock (flock) is named before a POSIX or open-file-description
// lock, since it is what a save waits for. A lock outlives the process that took it where
// another kept its descriptor (a child it started): where the process /proc/locks names holds
// the file by no descriptor any more (gone, or its number taken by another process since), the
// process that does is looked for among those this one may look at. Reads /proc: a few small
// reads (one a descriptor of the holder), a look at every process's descriptors in that last
// case. Unknown where /proc cannot be read.
ZoLockHolder zoLockHolder(int fd);

// The holder as the subject of a sentence about the `thing` ("file", "photo") it locks:
// "another save of the photo" (this process), "another save of the photo (quarnpellix4, pid
// 1234)" (another process running this program), "another program (exiftool, pid 1234)", and
// where the holder is unknown "another save of the photo (or another program holding its lock)".
QString zoLockHolderWords(const ZoLockHolder& holder, const QString& thing);

#endif
