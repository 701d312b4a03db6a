// The holder of a file's lock, named from /proc: nobody, this process, another process of this
// program (a POSIX lock as well as an flock), another program, and the program that kept the
// lock when the one that took it has gone.
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "file_io.h"
#include "lock_holder_process.h"

namespace {

using Kind = ZoLockHolder::Kind;
using Process = ZoTestLockHolder::Kind;

TEST(LockHolder, IsNamedAsFarAsTheSystemTells)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("photo.tif")));
  {
    QFile file(QFile::decodeName(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(6, file.write("photo\n"));
  }
  const file_io::Descriptor mine(::open(path.constData(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(mine.valid());

  // Nobody holds it.
  ZoLockHolder holder = zoLockHolder(mine.get());
  EXPECT_EQ(Kind::kUnknown, holder.kind);
  EXPECT_EQ(0, holder.pid);
  EXPECT_EQ(QStringLiteral("another save of the photo (or another program holding its lock)"),
            zoLockHolderWords(holder, QStringLiteral("photo")));

  // This process, through another descriptor: another save here.
  {
    const file_io::Descriptor other(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(0, ::flock(other.get(), LOCK_EX));
    holder = zoLockHolder(mine.get());
    EXPECT_EQ(Kind::kThisProgram, holder.kind);
    EXPECT_EQ(::getpid(), holder.pid);
    EXPECT_EQ(QStringLiteral("another save of the file"),
              zoLockHolderWords(holder, QStringLiteral("file")));
  }

  // Other processes.
  struct Case {
    const char* name;
    Process process;
    bool takerEnds;  // the process that took the lock is killed; its child holds it on
    Kind kind;
    const char* program;
  };
  const Case cases[] = {
      {"a child of this program, flock", Process::kForkedFlock, false, Kind::kThisProgram,
       "zo_lock_holder_test"},
      {"a child of this program, POSIX lock", Process::kForkedPosix, false, Kind::kThisProgram,
       "zo_lock_holder_test"},
      {"another program", Process::kFlockProgram, false, Kind::kOtherProgram, "flock"},
      {"another program, whose child holds on", Process::kFlockProgram, true,
       Kind::kOtherProgram, "sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoTestLockHolder process(path, c.process);
    ASSERT_TRUE(process.held());
    const pid_t taker = process.pid();
    if (c.takerEnds) process.endTaker();
    holder = zoLockHolder(mine.get());
    EXPECT_EQ(c.kind, holder.kind);
    EXPECT_EQ(QString::fromLatin1(c.program), holder.program);
    if (c.takerEnds) {
      EXPECT_NE(taker, holder.pid);
      EXPECT_GT(holder.pid, 0);
    } else {
      EXPECT_EQ(taker, holder.pid);
    }
    const QString named = QStringLiteral("%1, pid %2").arg(holder.program).arg(holder.pid);
    EXPECT_EQ(c.kind == Kind::kThisProgram
                  ? QStringLiteral("another save of the photo (%1)").arg(named)
                  : QStringLiteral("another program (%1)").arg(named),
              zoLockHolderWords(holder, QStringLiteral("photo")));
  }
}

}  // namespace
