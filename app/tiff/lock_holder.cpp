// lock_holder.cpp - the process holding a lock on a file, from /proc/locks and /proc/<pid>.
#include "lock_holder.h"

#include <QByteArray>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The whole of a small file of /proc (whose size reads as 0); empty when it cannot be read.
QByteArray readProcFile(const QByteArray& path)
{
  QByteArray bytes;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(block, qsizetype(got));
  }
  ::close(fd);
  return bytes;
}

// How /proc/locks names the file `st` lies on and is: "MAJOR:MINOR:INODE", the device numbers
// in two or more hexadecimal digits.
QByteArray lockKey(const struct stat& st)
{
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return QByteArray(key);
}

// Whether the process `pid` holds a lock on the file `key` names through one of its descriptors,
// as its /proc/<pid>/fdinfo lists the locks of each.
enum class Holds { kYes, kNo, kCannotTell };

Holds holdsThroughDescriptor(std::int64_t pid, const QByteArray& key)
{
  const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fdinfo";
  DIR* listing = ::opendir(folder.constData());
  if (!listing) return errno == EACCES || errno == EPERM ? Holds::kCannotTell : Holds::kNo;
  Holds found = Holds::kNo;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const QByteArray info = readProcFile(folder + '/' + entry->d_name);
    for (const QByteArray& line : info.split('\n')) {
      if (line.startsWith("lock:") && line.simplified().split(' ').contains(key))
        found = Holds::kYes;
    }
    if (found == Holds::kYes) break;
  }
  ::closedir(listing);
  return found;
}

// A process that holds a lock on the file `key` names through a descriptor, other than this
// one: where the process that took the lock has gone, one that kept its descriptor (a child it
// started) holds it now. 0 when none that may be looked at does.
std::int64_t processHolding(const QByteArray& key)
{
  std::int64_t holder = 0;
  DIR* listing = ::opendir("/proc");
  if (!listing) return holder;
  while (const dirent* entry = ::readdir(listing)) {
    bool number = false;
    const std::int64_t pid = QByteArray(entry->d_name).toLongLong(&number);
    if (!number || pid <= 0 || pid == std::int64_t(::getpid())) continue;
    if (holdsThroughDescriptor(pid, key) == Holds::kYes) {
      holder = pid;
      break;
    }
  }
  ::closedir(listing);
  return holder;
}

// Whether the process `pid` runs the same program file as this one.
bool runsThisProgram(std::int64_t pid)
{
  struct stat own {};
  struct stat other {};
  const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
  return ::stat("/proc/self/exe", &own) == 0 && ::stat(exe.constData(), &other) == 0 &&
         own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

// The name the system keeps for the process `pid`: its command name (a script's own name, not
// its interpreter's), completed from its program file's name where the kernel cut it short.
QString programName(std::int64_t pid)
{
  const QByteArray base = "/proc/" + QByteArray::number(pid);
  const QByteArray comm = readProcFile(base + "/comm").trimmed();
  char target[4096];
  const ssize_t size = ::readlink((base + "/exe").constData(), target, sizeof target - 1);
  if (size > 0) {
    QByteArray exe(target, qsizetype(size));
    if (exe.endsWith(" (deleted)")) exe.chop(10);
    const QByteArray file = exe.mid(exe.lastIndexOf('/') + 1);
    // The kernel keeps 15 bytes of a command name.
    if (comm.isEmpty() || (comm.size() == 15 && file.startsWith(comm)))
      return QString::fromLocal8Bit(file);
  }
  return QString::fromLocal8Bit(comm);
}

}  // namespace

ZoLockHolder zoLockHolder(int fd)
{
  ZoLockHolder holder;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return holder;
  const QByteArray key = lockKey(st);
  // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953968 0 EOF"; a lock waited for
  // carries "->" after its number and is no one's hold.
  std::int64_t flockPid = 0;
  std::int64_t otherPid = 0;
  for (const QByteArray& line : readProcFile("/proc/locks").split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields[1] == "->" || fields[5] != key) continue;
    bool number = false;
    const std::int64_t pid = fields[4].toLongLong(&number);
    // An open-file-description lock names no process (-1); one of another namespace names 0.
    if (!number || pid <= 0) continue;
    if (fields[1] == "FLOCK") {
      if (flockPid == 0) flockPid = pid;
    } else if ((fields[1] == "POSIX" || fields[1] == "OFDLCK") && otherPid == 0) {
      otherPid = pid;
    }
  }
  for (std::int64_t pid : {flockPid, otherPid}) {
    if (pid == 0) continue;
    if (pid == std::int64_t(::getpid())) {
      holder.kind = ZoLockHolder::Kind::kThisProgram;
      holder.pid = pid;
      return holder;
    }
    // A lock outlives the process that took it where a child kept its descriptor: the number
    // may name another process by now, and the child holds the lock.
    if (holdsThroughDescriptor(pid, key) == Holds::kNo) pid = processHolding(key);
    if (pid == 0) continue;
    holder.pid = pid;
    holder.program = programName(pid);
    holder.kind = runsThisProgram(pid) ? ZoLockHolder::Kind::kThisProgram
                                       : ZoLockHolder::Kind::kOtherProgram;
    return holder;
  }
  return holder;
}

QString zoLockHolderWords(const ZoLockHolder& holder, const QString& thing)
{
  const QString named = holder.program.isEmpty()
                            ? QStringLiteral("pid %1").arg(holder.pid)
                            : QStringLiteral("%1, pid %2").arg(holder.program).arg(holder.pid);
  switch (holder.kind) {
    case ZoLockHolder::Kind::kThisProgram:
      if (holder.pid == std::int64_t(::getpid()))
        return QStringLiteral("another save of the %1").arg(thing);
      return QStringLiteral("another save of the %1 (%2)").arg(thing, named);
    case ZoLockHolder::Kind::kOtherProgram:
      return QStringLiteral("another program (%1)").arg(named);
    case ZoLockHolder::Kind::kUnknown:
      break;
  }
  return QStringLiteral("another save of the %1 (or another program holding its lock)").arg(thing);
}
