// What the next open makes of files named like a save's copies: only a copy that a save of this
// very photo made, proved by its mark, is offered; another user's file (even with a real copy's
// bytes and mark), a link, the user's own backup, a copy made for another photo, and a copy
// whose mark is damaged in any field are left exactly as they are. Also a copy of an earlier
// version, and a photo whose path and name are long and not ASCII.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <random>
#include <functional>
#include <map>

#include "file_io.h"
#include "file_replace.h"
#include "fuse_card.h"
#include "interrupted_save.h"
#include "other_user.h"
#include "own_folder.h"
#include "save_mark.h"
#include "settled_copies.h"
#include "stored_marks.h"

namespace {

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contents(char fill, qint64 size)
{
  QByteArray bytes(qsizetype(size), fill);
  for (qsizetype i = 0; i < bytes.size(); i += 4093) bytes[i] = char(i / 4093);
  return bytes;
}

// Where killFirstBlock stops a save's in-place write: before the block at this offset.
std::int64_t gKillSaveAt = 1 << 20;

int killFirstBlock(std::int64_t offset, bool puttingBack)
{
  if (!puttingBack && offset == gKillSaveAt) ::raise(SIGKILL);
  return 0;
}

// Where cutAtByte cuts a save's in-place write: the block that holds this byte is written by
// the system only as far as it (a size limit makes the write come short there), and the next
// write kills the process (SIGXFSZ), as a kill part way through a block leaves the photo.
std::int64_t gCutSaveAt = 0;

bool gCutPuttingBack = false;  // cutAtByte cuts the putting back of a copy instead

int cutAtByte(std::int64_t offset, bool puttingBack)
{
  if (puttingBack != gCutPuttingBack || gCutSaveAt < offset || gCutSaveAt >= offset + (1 << 20))
    return 0;
  const struct rlimit noCore {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  const struct rlimit limit {rlim_t(gCutSaveAt), RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

void killWhenWritten(ZoSaveStep step)
{
  if (step == ZoSaveStep::kWritten) ::raise(SIGKILL);
}

void killWhenCopyKept(ZoSaveStep step)
{
  if (step == ZoSaveStep::kCopyKept) ::raise(SIGKILL);
}

int killPuttingBackFirstBlock(std::int64_t offset, bool puttingBack)
{
  if (puttingBack && offset == (1 << 20)) ::raise(SIGKILL);
  return 0;
}

// Runs `work` in a child process that is killed where its hooks say; answers whether it was
// (by `signal`); `exited`, when given, takes the child's exit status (-1 when a signal ended it).
bool killedIn(const std::function<void()>& work, int signal = SIGKILL, int* exited = nullptr)
{
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(3);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (exited) *exited = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return true;
  if (WIFSIGNALED(status)) std::fprintf(stderr, "the child ended by signal %d\n", WTERMSIG(status));
  else std::fprintf(stderr, "the child exited with status %d\n", WEXITSTATUS(status));
  return false;
}

// The copies beside the photo at `path`.
QStringList copiesBeside(const QString& path)
{
  const QFileInfo info(path);
  QStringList copies;
  for (const QString& name :
       QDir(info.absolutePath())
           .entryList({QStringLiteral(".*-backup-*")}, QDir::Files | QDir::Hidden))
    copies.append(info.absoluteDir().filePath(name));
  return copies;
}

// The write-ahead files beside the photo at `path`: the new contents a save keeps whole while
// it writes them in place.
QStringList aheadsBeside(const QString& path)
{
  const QFileInfo info(path);
  QStringList aheads;
  for (const QString& name :
       QDir(info.absolutePath())
           .entryList({QStringLiteral(".*-ahead-*")}, QDir::Files | QDir::Hidden))
    aheads.append(info.absoluteDir().filePath(name));
  return aheads;
}

// Saves `bytes` into `path` (which has a second name, so it is written in place) in a child
// process killed after the first block, or once the photo is written whole when `written`;
// answers the copy it left beside the photo.
QString killedSave(const QString& path, const QByteArray& bytes, bool written = false)
{
  killedIn([&] {
    if (written) {
      gZoSaveStep = killWhenWritten;
    } else {
      gZoInPlaceWriteFault = killFirstBlock;
    }
    zoWriteFileSafely(bytes, path);
  });
  const QStringList copies = copiesBeside(path);
  return copies.size() == 1 ? copies[0] : QString();
}

// Saves `bytes` into `path` (which has a second name, so it is written in place) in a child
// process whose write stops at byte `cut`; answers the copy it left beside the photo.
QString cutSave(const QString& path, const QByteArray& bytes, std::int64_t cut)
{
  const bool killed = killedIn(
      [&] {
        gCutSaveAt = cut;
        gZoInPlaceWriteFault = cutAtByte;
        zoWriteFileSafely(bytes, path);
      },
      SIGXFSZ);
  const QStringList copies = copiesBeside(path);
  return killed && copies.size() == 1 ? copies[0] : QString();
}

// Writes `bytes` into the file at `path` itself, as another program does (same inode).
bool rewriteInPlace(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every file in `folders`: its bytes and its link count.
std::map<QString, std::pair<QByteArray, nlink_t>> filesIn(const QStringList& folders)
{
  std::map<QString, std::pair<QByteArray, nlink_t>> files;
  for (const QString& folder : folders) {
    for (const QString& name :
         QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
      const QString path = QDir(folder).filePath(name);
      struct stat st {};
      ::lstat(QFile::encodeName(path).constData(), &st);
      files[path] = {readAll(path), st.st_nlink};
    }
  }
  return files;
}

class InterruptedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid() && temp.isValid());
    // Shared folders, as /tmp is: anyone may add a file, only its owner remove it.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.path()).constData(), 01777));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(temp.path()).constData(), 01777));
    oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    photo = dir.filePath(QStringLiteral("photo.tif"));
    ASSERT_TRUE(writeAll(photo, old));
    ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("link.tif"))).constData()));
  }
  void TearDown() override
  {
    if (oldTemp.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", oldTemp);
    }
  }

  QTemporaryDir dir;
  QTemporaryDir temp;
  QByteArray oldTemp;
  QString photo;
  const QByteArray old = contents('o', 3 << 20);
  const QByteArray fresh = contents('n', 3 << 20);
};

// Files of a copy's name planted beside the photo or in the temporary folder, by another user
// or by the user, are neither offered nor changed by the next open and the next save; a real
// copy beside them still is offered. Rows that take two users need root.
TEST_F(InterruptedSaveTest, OnlyThisPhotosOwnCopyIsOffered)
{
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user (setresuid)";
  struct Case {
    const char* name;
    // Plants the file(s), given the real copy a killed save left (removed unless `keepReal`).
    std::function<void(const QString& real)> plant;
    bool keepReal;
  };
  const QByteArray evil = contents('e', 3 << 20);
  auto forge = [&](const QString& at, const QString& real) {
    const QByteArray bytes = readAll(real);
    const QByteArray mark = zoStoredMark(real);
    ASSERT_FALSE(mark.isEmpty());
    ASSERT_EQ(0, zoAsOtherUser([&] { return writeAll(at, bytes) && zoStoreMark(at, mark) ? 0 : 1; }));
  };
  const Case cases[] = {
      {"another user's file of the earlier name, other bytes, no mark",
       [&](const QString&) {
         ASSERT_EQ(0, zoAsOtherUser([&] {
                     return writeAll(dir.filePath(QStringLiteral("photo.tif.backup-evil01")), evil)
                                ? 0
                                : 1;
                   }));
       },
       false},
      {"another user's file with a real copy's bytes and mark, beside the photo",
       [&](const QString& real) {
         forge(dir.filePath(QStringLiteral(".photo.tif.quarnpellix4-backup-evil000001")), real);
         forge(dir.filePath(QStringLiteral("photo.tif.backup-evil02")), real);
       },
       false},
      {"another user's file with a real copy's bytes and mark, in the temporary folder",
       [&](const QString& real) {
         forge(temp.filePath(QStringLiteral(".photo.tif.quarnpellix4-backup-evil000003")), real);
       },
       false},
      {"the user's own backup of the earlier name, equal to the photo",
       [&](const QString&) {
         ASSERT_TRUE(writeAll(dir.filePath(QStringLiteral("photo.tif.backup-before")), old));
       },
       false},
      {"a hard link to the photo and a symbolic link to the real copy, named as copies",
       [&](const QString& real) {
         ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(),
                             QFile::encodeName(dir.filePath(QStringLiteral(
                                                   ".photo.tif.quarnpellix4-backup-hardlinked")))
                                 .constData()));
         ASSERT_TRUE(QFile::link(real, temp.filePath(QStringLiteral(
                                           ".photo.tif.quarnpellix4-backup-symlinked0"))));
       },
       true},
      {"the real copy beside them all",
       [&](const QString&) {
         ASSERT_TRUE(writeAll(dir.filePath(QStringLiteral("photo.tif.backup-before")), old));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& folder : {dir.path(), temp.path()}) {
      for (const QString& name :
           QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name != QStringLiteral("photo.tif") && name != QStringLiteral("link.tif"))
          QFile::remove(QDir(folder).filePath(name));
      }
    }
    ASSERT_TRUE(writeAll(photo, old));
    const QString real = killedSave(photo, fresh);
    ASSERT_FALSE(real.isEmpty());
    // The copy made for this photo moves to the temporary folder for the forgeries there.
    const QString realCopy = temp.filePath(QStringLiteral("real.copy"));
    ASSERT_TRUE(QFile::copy(real, realCopy));
    ASSERT_TRUE(zoStoreMark(realCopy, zoStoredMark(real)));
    c.plant(realCopy);
    QFile::remove(realCopy);
    if (!c.keepReal) {
      ASSERT_TRUE(QFile::remove(real));
    }
    const QByteArray mixed = readAll(photo);
    struct stat before {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(photo).constData(), &before));
    const auto files = filesIn({dir.path(), temp.path()});

    QStringList leftAlone;
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo, &leftAlone);
    zoSettleLeftoverFiles(photo);
    if (c.keepReal) {
      ASSERT_EQ(1, found.size()) << leftAlone.join('\n').toStdString();
      EXPECT_EQ(real, found[0].copyPath);
      EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
    } else {
      EXPECT_TRUE(found.isEmpty()) << found.value(0).copyPath.toStdString();
    }
    // The save's own write-ahead file is never mentioned.
    EXPECT_EQ(int(files.size()) - 2 - (c.keepReal ? 1 : 0) - int(aheadsBeside(photo).size()),
              leftAlone.size())
        << leftAlone.join('\n').toStdString();
    EXPECT_EQ(files, filesIn({dir.path(), temp.path()}));
    struct stat after {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(photo).constData(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(mixed, readAll(photo));
  }
}

// A copy made for a photo is not offered for another photo that later took its name (camera
// names repeat), and stays for whoever looks at it.
TEST_F(InterruptedSaveTest, ACopyMadeForAnotherPhotoIsNotOffered)
{
  const QString real = killedSave(photo, fresh);
  ASSERT_FALSE(real.isEmpty());
  const QByteArray copyBytes = readAll(real);
  ASSERT_TRUE(QFile::remove(photo));
  ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("link.tif"))));
  const QByteArray other = contents('b', 2 << 20);
  ASSERT_TRUE(writeAll(photo, other));
  QStringList leftAlone;
  EXPECT_TRUE(zoFindInterruptedSaves(photo, &leftAlone).isEmpty());
  ASSERT_EQ(1, leftAlone.size());
  EXPECT_TRUE(leftAlone[0].contains(QStringLiteral("nothing proves it was made for this file")))
      << leftAlone[0].toStdString();
  EXPECT_EQ(other, readAll(photo));
  EXPECT_EQ(copyBytes, readAll(real));
}

// A real copy's mark changed in one field at a time: each makes the copy another's, which is
// not offered, not put back and not changed. Most rows seal the changed mark again, so that the
// reading of each field is what refuses it; the others show the seal alone refusing it. The
// photo is changed after the kill, so that its bytes prove nothing and the mark alone has to.
TEST_F(InterruptedSaveTest, AMarkDamagedInAnyFieldIsNotOurs)
{
  const QString real = killedSave(photo, fresh);
  ASSERT_FALSE(real.isEmpty());
  {
    QByteArray changed = readAll(photo);
    changed[(5 << 19) + 12345] = char(changed[(5 << 19) + 12345] ^ 0x5a);
    ASSERT_TRUE(rewriteInPlace(photo, changed));
  }
  const QByteArray mark = zoStoredMark(real);
  const QByteArray body = mark.left(mark.lastIndexOf("seal "));
  const QList<QByteArray> lines = body.split('\n');  // the last one empty
  ASSERT_EQ(9, lines.size()) << mark.toStdString();
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, found.size());
  auto replaced = [&](int line, const QByteArray& by) {
    QList<QByteArray> changed = lines;
    changed[line] = by;
    return changed.join('\n');
  };
  auto bumped = [&](int line) {  // the number that ends the line, plus one
    const QList<QByteArray> words = lines[line].split(' ');
    return replaced(line, words[0] + " " + QByteArray::number(words[1].toULongLong() + 1));
  };
  QByteArray otherHex = lines[6];
  otherHex[otherHex.size() - 1] = otherHex.endsWith('0') ? '1' : '0';
  QByteArray otherNew = lines[7];
  otherNew[otherNew.size() - 1] = otherNew.endsWith('0') ? '1' : '0';
  struct Case {
    const char* name;
    QByteArray text;
  };
  const Case cases[] = {
      {"a stray word after the path", zoSealedMark(replaced(2, lines[2] + " extra"))},
      {"the device line missing", zoSealedMark(replaced(3, QByteArray()).replace("\n\n", "\n"))},
      {"a line added", zoSealedMark(body + "note hello\n")},
      {"another version", zoSealedMark(replaced(0, "quarnpellix4 save 3"))},
      {"an unknown role", zoSealedMark(replaced(1, "role original"))},
      // Without a birth time only the place names the photo: the path must be its own.
      {"the digest of another path, and no birth time",
       zoSealedMark(replaced(2, "path " + file_io::digestOf("/elsewhere/photo.tif").toHex())
                  .replace(lines[5], "born 0"))},
      {"another device", zoSealedMark(bumped(3))},
      {"another inode", zoSealedMark(bumped(4))},
      {"a number with a leading zero",
       zoSealedMark(replaced(4, "inode 0" + lines[4].mid(lines[4].indexOf(' ') + 1)))},
      {"another birth time", zoSealedMark(bumped(5))},
      {"another old size", zoSealedMark(replaced(6, "old 1 " + lines[6].split(' ')[2]))},
      {"another old digest", zoSealedMark(replaced(6, otherHex))},
      {"an old digest in capitals", zoSealedMark(replaced(6, lines[6].toUpper().replace("OLD", "old")))},
      // Marks made before write-ahead files list group digests of the new contents, which
      // must fit its size.
      {"a group digest missing",
       zoSealedMark(body + "groups 1048576 0011223344556677 8899aabbccddeeff\n")},
      {"another new digest, not sealed again", replaced(7, otherNew) + mark.mid(body.size())},
      {"another seal", body + "seal " + file_io::digestOf("x").toHex() + "\n"},
      {"words after the seal", mark + "more\n"},
  };
  const QByteArray copyBytes = readAll(real);
  const QByteArray mixed = readAll(photo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zoStoreMark(real, c.text)) << std::strerror(errno);
    QStringList leftAlone;
    EXPECT_TRUE(zoFindInterruptedSaves(photo, &leftAlone).isEmpty());
    EXPECT_EQ(1, leftAlone.size()) << leftAlone.join('\n').toStdString();
    QString error;
    EXPECT_FALSE(zoRestoreInterruptedSave(photo, found[0], &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("The file is unchanged."))) << error.toStdString();
    EXPECT_EQ(copyBytes, readAll(real));
    EXPECT_EQ(mixed, readAll(photo));
    EXPECT_EQ(1, QDir(dir.path()).entryList({QStringLiteral(".*-backup-*")},
                                            QDir::Files | QDir::Hidden).size());
  }
  // A mark longer than any written (which the file system here would not even keep) does not
  // read, even sealed.
  save_mark::SaveMark read;
  EXPECT_TRUE(save_mark::parseMark(mark, &read));
  EXPECT_FALSE(save_mark::parseMark(zoSealedMark(replaced(2, lines[2] + QByteArray(4100, ' '))), &read));
  // A mark of the form made before write-ahead files, its group digests fitting the size,
  // still reads: such a copy is still found.
  EXPECT_TRUE(save_mark::parseMark(
      zoSealedMark(body + "groups 1048576 0011223344556677 8899aabbccddeeff 0123456789abcdef\n"),
      &read));
  EXPECT_EQ(3, read.groups.size());
  // The mark as it was proves the copy again.
  ASSERT_TRUE(zoStoreMark(real, mark));
  EXPECT_EQ(1, zoFindInterruptedSaves(photo).size());
}

// A copy an earlier version left ("<name>.backup-XXXXXX", marked without role, groups or seal)
// is still found and can be put back; what it cannot prove (whether the photo was cut short or
// changed since) it does not claim.
TEST_F(InterruptedSaveTest, ACopyOfAnEarlierVersionIsStillFound)
{
  const QString real = killedSave(photo, fresh);
  ASSERT_FALSE(real.isEmpty());
  const QList<QByteArray> lines = zoStoredMark(real).split('\n');
  struct stat st {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(photo).constData(), &st));
  const QByteArray earlier = "quarnpellix4 save 1\npath " +
                             QFile::encodeName(photo).toPercentEncoding("/") + "\n" + lines[3] +
                             "\n" + lines[4] + "\n" + lines[6] + "\n" + lines[7] + "\n";
  const QString named = dir.filePath(QStringLiteral("photo.tif.backup-k3x9q2"));
  ASSERT_EQ(0, ::rename(QFile::encodeName(real).constData(), QFile::encodeName(named).constData()));
  ASSERT_TRUE(zoStoreMark(named, earlier));
  // An earlier version kept no write-ahead file.
  for (const QString& ahead : aheadsBeside(photo)) ASSERT_TRUE(QFile::remove(ahead));
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, found.size());
  EXPECT_EQ(named, found[0].copyPath);
  EXPECT_EQ(int(ZoInterruptedSave::State::kChanged), int(found[0].state));
  QString error;
  ZoPutBack done;
  ASSERT_TRUE(zoRestoreInterruptedSave(photo, found[0], &error, &done)) << error.toStdString();
  EXPECT_EQ(old, readAll(photo));
  EXPECT_EQ(old, readAll(dir.filePath(QStringLiteral("link.tif"))));
  EXPECT_FALSE(QFileInfo::exists(named));
}

// A photo whose folders and name are long and not ASCII: the copy's name fits the system's
// limit, its mark stays within what is read back, and the copy is found and put back.
TEST_F(InterruptedSaveTest, ALongNonAsciiPathStillFindsItsCopy)
{
  QString folder = dir.path();
  for (int i = 0; i < 14; ++i) folder += QStringLiteral("/") + QString(100, QChar(0x00FC));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + QStringLiteral("/") + QString(80, QChar(0x5199)) +
                       QStringLiteral(".tif");  // 244 bytes: cut in the copy's name
  ASSERT_GT(QFile::encodeName(path).size(), 3000);
  ASSERT_TRUE(writeAll(path, old));
  ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                      QFile::encodeName(folder + QStringLiteral("/second.tif")).constData()));
  const QString real = killedSave(path, fresh);
  ASSERT_FALSE(real.isEmpty()) << "no copy was kept beside the photo";
  EXPECT_LE(QFile::encodeName(QFileInfo(real).fileName()).size(), 255);
  EXPECT_LE(zoStoredMark(real).size(), 4096);
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path);
  ASSERT_EQ(1, found.size());
  EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
  QString error;
  ASSERT_TRUE(zoRestoreInterruptedSave(path, found[0], &error)) << error.toStdString();
  EXPECT_EQ(old, readAll(path));
}

// What the photo holds decides what the next open says: "incomplete" only where its bytes are
// what a write cut short between two blocks leaves (the new contents' whole groups, then the
// old contents byte for byte, at such a write's length), anything else "changed since", which
// the box's default leaves alone. Photos of one group (480 KB) and of three (3 MB).
TEST_F(InterruptedSaveTest, OnlyBytesACutShortWriteLeavesAreCalledIncomplete)
{
  using State = ZoInterruptedSave::State;
  const QByteArray small = contents('o', 480 << 10);
  const QByteArray smallNew = contents('n', 480 << 10);
  struct Case {
    const char* name;
    QByteArray before;
    QByteArray after;
    bool killedWritten;               // else after the first block (no block at all for one group)
    std::function<void()> meanwhile;  // another program, after the kill
    State state;
  };
  auto flip = [&](qint64 at) {
    return [this, at] {
      QByteArray now = readAll(photo);
      now[qsizetype(at)] = char(now[qsizetype(at)] ^ 0x5a);
      ASSERT_TRUE(rewriteInPlace(photo, now));
    };
  };
  const QByteArray other = contents('x', 3 << 20);
  const Case cases[] = {
      {"one group: written whole", small, smallNew, true, nullptr, State::kCompleted},
      {"one group: written whole, then another program's rewrite", small, smallNew, true,
       [&] { ASSERT_TRUE(rewriteInPlace(photo, other.left(480 << 10))); }, State::kChanged},
      {"one group: written whole, then another program's rewrite of another length", small,
       smallNew, true, [&] { ASSERT_TRUE(rewriteInPlace(photo, other.left(300 << 10))); },
       State::kChanged},
      {"one group: written whole, then byte 300,000 changed", small, smallNew, true, flip(300000),
       State::kChanged},
      {"one group grown to three at once, killed before its first block", small, fresh, false, nullptr,
       State::kIncomplete},
      {"three groups: written whole, then another program's rewrite", old, fresh, true,
       [&] { ASSERT_TRUE(rewriteInPlace(photo, other)); }, State::kChanged},
      {"three groups: written whole, then a change in the last group only", old, fresh, true,
       flip((5 << 19) + 12345), State::kChanged},
      {"three groups: killed after the first block", old, fresh, false, nullptr,
       State::kIncomplete},
      {"three groups: killed after the first block, then a byte changed in the old part", old,
       fresh, false, flip((5 << 19) + 12345), State::kChanged},
      {"three groups: killed after the first block, then cut to the first block", old, fresh, false,
       [&] { ASSERT_TRUE(rewriteInPlace(photo, readAll(photo).left(1 << 20))); }, State::kChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& copy : copiesBeside(photo)) QFile::remove(copy);
    ASSERT_TRUE(rewriteInPlace(photo, c.before));
    const QString copy = killedSave(photo, c.after, c.killedWritten);
    ASSERT_FALSE(copy.isEmpty());
    if (c.meanwhile) c.meanwhile();
    const QByteArray now = readAll(photo);
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(int(c.state), int(found[0].state));
    EXPECT_TRUE(found[0].identityProven);
    EXPECT_EQ(now, readAll(photo));
  }
}

// A write cut at any byte, inside a group too, leaves a photo that is proved cut short and is
// put back byte for byte, after which nothing of the save is left to ask about: neither its
// copy nor the half-written contents. What another program changes past the group the cut lies
// in still makes the photo "changed since".
TEST_F(InterruptedSaveTest, AWriteCutAtAnyByteIsProvedAndPutBack)
{
  using State = ZoInterruptedSave::State;
  const QByteArray small = contents('o', 480 << 10);
  const QByteArray smallNew = contents('n', 480 << 10);
  const QByteArray larger = contents('n', (3 << 20) + (100 << 10));
  const QByteArray shorter = contents('n', 5 << 19);
  auto flip = [&](qint64 at) {
    return [this, at] {
      QByteArray now = readAll(photo);
      now[qsizetype(at)] = char(now[qsizetype(at)] ^ 0x5a);
      ASSERT_TRUE(rewriteInPlace(photo, now));
    };
  };
  struct Case {
    const char* name;
    QByteArray before;
    QByteArray after;
    std::int64_t cut;
    std::function<void()> meanwhile;  // another program, after the cut
    State state;
  };
  const Case cases[] = {
      {"one group, cut at 64 KB", small, smallNew, 64 << 10, nullptr, State::kIncomplete},
      {"three groups, cut at 4 KB, in the first", old, fresh, 4 << 10, nullptr,
       State::kIncomplete},
      {"three groups, cut at 1 MB + 4 KB, in the middle one", old, fresh, (1 << 20) + (4 << 10),
       nullptr, State::kIncomplete},
      {"three groups, cut at an odd byte of the last", old, fresh, (2 << 20) + 12345, nullptr,
       State::kIncomplete},
      {"grown at once, cut past the old end", old, larger, (3 << 20) + (50 << 10), nullptr,
       State::kIncomplete},
      {"grown at once, cut in the first group", old, larger, 8 << 10, nullptr,
       State::kIncomplete},
      {"to be shortened, cut in the middle group", old, shorter, (1 << 20) + 777, nullptr,
       State::kIncomplete},
      {"cut in the middle group, then a byte of the last group changed", old, fresh,
       (1 << 20) + (4 << 10), flip((5 << 19) + 99), State::kChanged},
      {"cut in the middle group, then a byte of the first group changed", old, fresh,
       (1 << 20) + (4 << 10), flip(1000), State::kChanged},
      {"cut in the first group, then grown by another program", old, fresh, 4 << 10,
       [&] { ASSERT_TRUE(rewriteInPlace(photo, readAll(photo) + QByteArray(10, '\0'))); },
       State::kChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& copy : copiesBeside(photo)) QFile::remove(copy);
    ASSERT_TRUE(rewriteInPlace(photo, c.before));
    const QString copy = cutSave(photo, c.after, c.cut);
    ASSERT_FALSE(copy.isEmpty());
    const QByteArray cutShort = readAll(photo);
    // What the write itself left: the new contents up to the cut, the old ones after it.
    ASSERT_EQ(c.after.left(qsizetype(c.cut)), cutShort.left(qsizetype(c.cut)));
    ASSERT_NE(c.before, cutShort);
    if (c.meanwhile) c.meanwhile();
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(int(c.state), int(found[0].state));
    EXPECT_TRUE(found[0].identityProven);
    if (c.state != State::kIncomplete) continue;
    QString error;
    ZoPutBack done;
    ASSERT_TRUE(zoRestoreInterruptedSave(photo, found[0], &error, &done)) << error.toStdString();
    EXPECT_EQ(c.before, readAll(photo));
    EXPECT_EQ(c.before, readAll(dir.filePath(QStringLiteral("link.tif"))));
    EXPECT_TRUE(done.keptHalfWritten);
    EXPECT_TRUE(done.keptPath.isEmpty()) << done.keptPath.toStdString();
    EXPECT_TRUE(copiesBeside(photo).isEmpty()) << copiesBeside(photo).join(' ').toStdString();
    EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
  }
}

// A put back cut inside a block in its turn: the copy is offered again, proved by the
// half-written contents, and putting it back then gives the old contents byte for byte and
// leaves nothing behind.
TEST_F(InterruptedSaveTest, APutBackCutAtAnyByteIsFinishedFromTheSameCopy)
{
  const QString original = cutSave(photo, fresh, (1 << 20) + (4 << 10));
  ASSERT_FALSE(original.isEmpty());
  QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, found.size());
  ASSERT_TRUE(killedIn(
      [&] {
        gCutSaveAt = (512 << 10) + 777;
        gCutPuttingBack = true;
        gZoInPlaceWriteFault = cutAtByte;
        zoRestoreInterruptedSave(photo, found[0]);
      },
      SIGXFSZ));
  EXPECT_EQ(old.left((512 << 10) + 777), readAll(photo).left((512 << 10) + 777));
  EXPECT_NE(old, readAll(photo));
  EXPECT_TRUE(zoSettleLeftoverFiles(photo).isEmpty());  // the half-written copy proves the cut
  found = zoFindInterruptedSaves(photo);
  QList<ZoInterruptedSave> asked;
  for (const ZoInterruptedSave& save : found) {
    if (save.ask) asked.append(save);
  }
  ASSERT_EQ(1, asked.size());
  EXPECT_EQ(original, asked[0].copyPath);
  EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(asked[0].state));
  EXPECT_FALSE(asked[0].putBackCutShort.isEmpty());
  QString error;
  ASSERT_TRUE(zoRestoreInterruptedSave(photo, asked[0], &error)) << error.toStdString();
  EXPECT_EQ(old, readAll(photo));
  EXPECT_EQ(old, readAll(dir.filePath(QStringLiteral("link.tif"))));
  zoSettleLeftoverFiles(photo);
  EXPECT_TRUE(copiesBeside(photo).isEmpty()) << copiesBeside(photo).join(' ').toStdString();
  EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
}

// A real kill at random moments of a real in-place save, of photos of one group, of three and of
// nine, grown and shortened: every photo the kill leaves neither old nor new is proved cut short
// by its own copy and put back byte for byte, and nothing of the save stays. The moments are
// drawn from a fixed seed; the kill follows the save's signal that it starts a block after a
// drawn number of microseconds, so that it lands anywhere in that block's write or later.
TEST_F(InterruptedSaveTest, EveryPhotoARealKillLeavesMixedIsProvedAndPutBack)
{
  struct Pair {
    QByteArray before;
    QByteArray after;
  };
  const Pair pairs[] = {
      {contents('o', 480 << 10), contents('n', 480 << 10)},
      {old, fresh},
      {contents('o', 9 << 20), contents('n', (9 << 20) + 70000)},
      {contents('o', 9 << 20), contents('n', (8 << 20) + 5000)},
  };
  std::mt19937 draw(20261214);
  int mixed = 0;
  // The kill lands anywhere in the chosen block's write (before its first byte too), or once it is
  // written: the save stops before the next block and waits there to be killed. So a kill in any
  // block but the first and the last leaves a mixed photo, however slowly the machine runs the two
  // processes.
  for (int round = 0; round < 40; ++round) {
    const Pair& pair = pairs[size_t(round) % std::size(pairs)];
    SCOPED_TRACE(round);
    for (const QString& copy : copiesBeside(photo)) QFile::remove(copy);
    ASSERT_TRUE(rewriteInPlace(photo, pair.before));
    const int blocks = int((std::max(pair.before.size(), pair.after.size()) + (1 << 20) - 1) >> 20);
    const int block = std::uniform_int_distribution<int>(0, blocks - 1)(draw);
    const int micros = std::uniform_int_distribution<int>(0, 1500)(draw);
    int started[2];
    int never[2];  // nothing is ever written into it: the save waits on it until it is killed
    ASSERT_EQ(0, ::pipe(started));
    ASSERT_EQ(0, ::pipe(never));
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(started[0]);
      ::close(never[1]);
      static int tell;
      static int wait;
      static std::int64_t chosen;
      static bool passed;
      tell = started[1];
      wait = never[0];
      chosen = std::int64_t(block) << 20;
      passed = false;
      gZoInPlaceWriteFault = [](std::int64_t offset, bool puttingBack) {
        if (!puttingBack) {
          if (passed) {
            char none;
            while (::read(wait, &none, 1) < 0 && errno == EINTR) {
            }
          }
          const std::int64_t at = offset;
          (void)!::write(tell, &at, sizeof at);
          passed = passed || offset == chosen;
        }
        return 0;
      };
      zoWriteFileSafely(pair.after, photo);
      ::_exit(0);
    }
    ::close(started[1]);
    ::close(never[0]);
    std::int64_t offset = -1;
    while (offset != std::int64_t(block) << 20 &&
           ::read(started[0], &offset, sizeof offset) == sizeof offset) {
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    while (std::chrono::steady_clock::now() < until) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    ::close(never[1]);
    const QByteArray now = readAll(photo);
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
    if (now == pair.before || now == pair.after) {
      EXPECT_TRUE(block == 0 || block == blocks - 1)
          << "a kill after block " << block - 1 << " was written left a whole photo";
      for (const ZoInterruptedSave& save : found)
        EXPECT_NE(int(ZoInterruptedSave::State::kChanged), int(save.state));
      continue;
    }
    ++mixed;
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state))
        << "block " << block << ", " << micros << " us, photo of " << now.size() << " bytes";
    EXPECT_TRUE(found[0].identityProven);
    QString error;
    ASSERT_TRUE(zoRestoreInterruptedSave(photo, found[0], &error)) << error.toStdString();
    EXPECT_EQ(pair.before, readAll(photo));
    EXPECT_TRUE(copiesBeside(photo).isEmpty()) << copiesBeside(photo).join(' ').toStdString();
    EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
  }
  // The kills must have left mixed photos, else nothing was shown: every kill in a block but the
  // first and the last does.
  RecordProperty("mixed", mixed);
  EXPECT_GT(mixed, 3);
}

// A cut photo is offered from any of its names and after its folder was renamed: the mark names
// it by its identity. Putting the copy back through another name gives the old contents to
// every name.
TEST_F(InterruptedSaveTest, ACutPhotoIsOfferedUnderAnyOfItsNames)
{
  const QString folder = dir.filePath(QStringLiteral("card"));
  const QString moved = dir.filePath(QStringLiteral("card, renamed"));
  struct Case {
    const char* name;
    QString opened;  // after the kill (and the rename)
    bool renameFolder;
  };
  const Case cases[] = {
      {"the other hard-link name", folder + QStringLiteral("/p2.tif"), false},
      {"after a folder rename", moved + QStringLiteral("/p.tif"), true},
      {"the other name after a folder rename", moved + QStringLiteral("/p2.tif"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    QDir(moved).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString saved = folder + QStringLiteral("/p.tif");
    ASSERT_TRUE(writeAll(saved, old));
    ASSERT_EQ(0, ::link(QFile::encodeName(saved).constData(),
                        QFile::encodeName(folder + QStringLiteral("/p2.tif")).constData()));
    ASSERT_FALSE(killedSave(saved, fresh).isEmpty());
    if (c.renameFolder) {
      ASSERT_TRUE(QDir().rename(folder, moved));
    }
    QStringList leftAlone;
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(c.opened, &leftAlone);
    ASSERT_EQ(1, found.size()) << leftAlone.join('\n').toStdString();
    EXPECT_TRUE(leftAlone.isEmpty()) << leftAlone.join('\n').toStdString();
    EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
    EXPECT_TRUE(found[0].identityProven);
    EXPECT_TRUE(QFileInfo(found[0].copyPath).fileName().startsWith(QStringLiteral(".p.tif.")));
    QString error;
    ASSERT_TRUE(zoRestoreInterruptedSave(c.opened, found[0], &error)) << error.toStdString();
    const QString base = QFileInfo(c.opened).absolutePath();
    EXPECT_EQ(old, readAll(base + QStringLiteral("/p.tif")));
    EXPECT_EQ(old, readAll(base + QStringLiteral("/p2.tif")));
  }
}

// Without a birth time (a mark made where the file system keeps none) nothing names the photo
// for certain: the copy is the photo's only where the mark points at it (its inode, its path, or
// beside it) and the photo's bytes prove what the copy claims. The photo cut short is offered
// under either of its names, and again after the file got a new inode at the same path (a card
// mounted again); another photo at the same path and inode (another card) is offered only as a
// copy made for that place that nothing proves, never cut short: a put back of the copy as found
// before it came is refused as the photo having changed, changing nothing, and one the user
// chooses now keeps the other photo's bytes in a copy of their own.
TEST_F(InterruptedSaveTest, WithoutABirthTimeOnlyTheBytesAreProof)
{
  const QString link = dir.filePath(QStringLiteral("link.tif"));
  enum class After { kNothing, kNewPhoto, kNewInode };
  struct Case {
    const char* name;
    After after;
    QString opened;
    bool offered;
  };
  const Case cases[] = {
      {"the photo cut short", After::kNothing, photo, true},
      {"the photo cut short, by its other name", After::kNothing, link, true},
      {"the photo cut short, on a new inode at the same path", After::kNewInode, photo, true},
      {"another photo at the same path and inode", After::kNewPhoto, photo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& copy : copiesBeside(photo)) QFile::remove(copy);
    QFile::remove(link);
    ASSERT_TRUE(writeAll(photo, old));
    ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(), QFile::encodeName(link).constData()));
    const QString copy = killedSave(photo, fresh);
    ASSERT_FALSE(copy.isEmpty());
    const QByteArray mark = zoStoredMark(copy);
    ASSERT_TRUE(mark.contains("\nborn ")) << mark.toStdString();
    ASSERT_TRUE(zoStoreMark(copy, zoMarkWithoutBirthTime(mark)));
    const QByteArray mixed = readAll(photo);
    const QList<ZoInterruptedSave> foundFirst = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, foundFirst.size());
    if (c.after == After::kNewPhoto) {
      ASSERT_TRUE(rewriteInPlace(photo, contents('b', 3 << 20)));
    }
    if (c.after == After::kNewInode) {
      const QString moved = dir.filePath(QStringLiteral("new-inode.tif"));
      ASSERT_TRUE(writeAll(moved, mixed));
      ASSERT_EQ(0, ::rename(QFile::encodeName(moved).constData(), QFile::encodeName(photo).constData()));
    }
    const QByteArray now = readAll(c.opened);
    QStringList leftAlone;
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(c.opened, &leftAlone);
    if (!c.offered) {
      // Made for this place, which nothing tells from another photo there: offered as a copy
      // that cannot be told, never proved cut short, and told on no line of its own.
      EXPECT_TRUE(leftAlone.isEmpty()) << leftAlone.join('\n').toStdString();
      ASSERT_EQ(1, found.size());
      EXPECT_EQ(int(ZoInterruptedSave::State::kChanged), int(found[0].state));
      EXPECT_TRUE(found[0].placeOnly);
      EXPECT_FALSE(found[0].identityProven);
      // Put back as found before the other photo came: refused, and it is the photo that
      // changed, not the copy.
      QString error;
      EXPECT_FALSE(zoRestoreInterruptedSave(c.opened, foundFirst[0], &error));
      EXPECT_TRUE(error.contains(QStringLiteral("the file is no longer the one the copy")))
          << error.toStdString();
      EXPECT_EQ(now, readAll(c.opened));
      EXPECT_EQ(old, readAll(copy));
      // Put back as offered now: the other photo's bytes are kept in a copy of their own,
      // offered at the next open so that the answer can be undone.
      ZoPutBack done;
      ASSERT_TRUE(zoRestoreInterruptedSave(c.opened, found[0], &error, &done))
          << error.toStdString();
      EXPECT_EQ(old, readAll(c.opened));
      EXPECT_FALSE(done.keptHalfWritten);
      ASSERT_FALSE(done.keptPath.isEmpty());
      EXPECT_EQ(now, readAll(done.keptPath));
      const QList<ZoInterruptedSave> displaced = zoFindInterruptedSaves(c.opened);
      ASSERT_EQ(1, displaced.size());
      EXPECT_EQ(int(ZoInterruptedSave::Origin::kPutBack), int(displaced[0].origin));
      ASSERT_TRUE(zoDiscardInterruptedSave(displaced[0], &error)) << error.toStdString();
      continue;
    }
    ASSERT_EQ(1, found.size()) << leftAlone.join('\n').toStdString();
    EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
    EXPECT_FALSE(found[0].identityProven);
    QString error;
    ASSERT_TRUE(zoRestoreInterruptedSave(c.opened, found[0], &error)) << error.toStdString();
    EXPECT_EQ(old, readAll(c.opened));
    EXPECT_FALSE(QFileInfo::exists(copy));
  }
}

// A copy is found from the photo itself, whatever name or folder it is reached by: the photo
// names its copy while a save writes it, and the copy's mark names the photo by its identity.
// The photo moved with both names or with only the one the save used, or opened through a name
// in another folder, is offered its copy and put back byte for byte. A folder copied elsewhere
// takes the copy with it: there the photo is a new file, which only its bytes prove the copy's.
TEST_F(InterruptedSaveTest, ACopyIsFoundWhereverThePhotoIsReached)
{
  const QString folder = dir.filePath(QStringLiteral("card"));
  const QString other = dir.filePath(QStringLiteral("other folder"));
  const QString copied = dir.filePath(QStringLiteral("card copied"));
  struct Case {
    const char* name;
    std::function<void()> after;  // after the kill
    QString opened;
    bool identity;
  };
  auto move = [](const QString& from, const QString& to) {
    ASSERT_EQ(0, ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()));
  };
  const Case cases[] = {
      {"both names moved to another folder",
       [&] {
         move(folder + "/p.tif", other + "/p.tif");
         move(folder + "/p2.tif", other + "/p2.tif");
       },
       other + "/p.tif", true},
      {"only the saved name moved", [&] { move(folder + "/p.tif", other + "/moved.tif"); },
       other + "/moved.tif", true},
      {"opened by its name in another folder", nullptr, other + "/p2.tif", true},
      {"the folder copied elsewhere, the copy with it",
       [&] {
         ASSERT_TRUE(QDir().mkpath(copied));
         for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
           if (name == QStringLiteral("p2.tif")) continue;  // the other name is elsewhere
           const QString to = copied + "/" + name;
           ASSERT_TRUE(QFile::copy(folder + "/" + name, to));
           const QByteArray mark = zoStoredMark(folder + "/" + name);
           if (!mark.isEmpty()) {
             ASSERT_TRUE(zoStoreMark(to, mark));
           }
         }
       },
       copied + "/p.tif", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& f : {folder, other, copied}) QDir(f).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(other));
    const QString saved = folder + QStringLiteral("/p.tif");
    ASSERT_TRUE(writeAll(saved, old));
    // The second name in another folder: the save writes the photo in place.
    const QString second = c.opened.endsWith(QStringLiteral("/p2.tif")) ? other + "/p2.tif"
                                                                       : folder + "/p2.tif";
    ASSERT_EQ(0, ::link(QFile::encodeName(saved).constData(), QFile::encodeName(second).constData()));
    const QString copy = killedSave(saved, fresh);
    ASSERT_FALSE(copy.isEmpty());
    if (c.after) c.after();
    const QByteArray mixed = readAll(c.opened);
    ASSERT_NE(old, mixed);
    QStringList leftAlone;
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(c.opened, &leftAlone);
    ASSERT_EQ(1, found.size()) << leftAlone.join('\n').toStdString();
    EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
    EXPECT_EQ(c.identity, found[0].identityProven);
    QString error;
    ASSERT_TRUE(zoRestoreInterruptedSave(c.opened, found[0], &error)) << error.toStdString();
    EXPECT_EQ(old, readAll(c.opened));
    EXPECT_FALSE(QFileInfo::exists(found[0].copyPath));
    // Nothing is left to ask about.
    for (const ZoInterruptedSave& left : zoFindInterruptedSaves(c.opened))
      EXPECT_FALSE(left.ask) << left.copyPath.toStdString();
    // A photo reached by none of this: the copies are not its own.
    const QString stranger = other + QStringLiteral("/stranger.tif");
    ASSERT_TRUE(writeAll(stranger, mixed));
    EXPECT_TRUE(zoFindInterruptedSaves(stranger).isEmpty());
  }
}

// Each copy is asked about until the user decides. A put back cut short offers the original's
// copy once (not the half-written one that proves the cut), and putting it back gives the old
// contents byte for byte and keeps nothing of the half-written contents; the next open removes
// the earlier half-written copy, which proves nothing any more. A copy the user keeps becomes a
// visible file, no longer asked about, that saves leave.
TEST_F(InterruptedSaveTest, EachCopyIsAskedAboutUntilTheUserDecides)
{
  using Origin = ZoInterruptedSave::Origin;
  gKillSaveAt = 2 << 20;
  const QString original = killedSave(photo, fresh);
  gKillSaveAt = 1 << 20;
  ASSERT_FALSE(original.isEmpty());
  const QByteArray mixed = readAll(photo);
  QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, found.size());

  // The put back, killed after its first block.
  ASSERT_TRUE(killedIn([&] {
    gZoInPlaceWriteFault = killPuttingBackFirstBlock;
    zoRestoreInterruptedSave(photo, found[0]);
  }));
  const QByteArray halfPutBack = readAll(photo);
  EXPECT_NE(old, halfPutBack);
  EXPECT_NE(mixed, halfPutBack);
  EXPECT_EQ(old.left(1 << 20), halfPutBack.left(1 << 20));
  found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(2, found.size());
  QList<ZoInterruptedSave> asked;
  for (const ZoInterruptedSave& save : found) {
    if (save.ask) {
      asked.append(save);
    } else {
      EXPECT_EQ(int(Origin::kHalfWritten), int(save.origin));
      EXPECT_EQ(mixed, readAll(save.copyPath));
    }
  }
  ASSERT_EQ(1, asked.size());
  EXPECT_EQ(original, asked[0].copyPath);
  EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(asked[0].state));
  EXPECT_FALSE(asked[0].putBackCutShort.isEmpty());
  QString error;
  ZoPutBack done;
  ASSERT_TRUE(zoRestoreInterruptedSave(photo, asked[0], &error, &done)) << error.toStdString();
  EXPECT_EQ(old, readAll(photo));
  EXPECT_EQ(old, readAll(dir.filePath(QStringLiteral("link.tif"))));
  EXPECT_TRUE(done.keptHalfWritten);
  EXPECT_TRUE(done.keptPath.isEmpty()) << done.keptPath.toStdString();
  EXPECT_FALSE(QFileInfo::exists(original));

  // Nothing is left to ask about. The save's half-written contents, kept while they proved the
  // put back cut short, prove nothing now: they went with it.
  EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
  EXPECT_TRUE(zoSettleLeftoverFiles(photo).isEmpty());
  EXPECT_TRUE(copiesBeside(photo).isEmpty()) << copiesBeside(photo).join(' ').toStdString();

  // A save killed once the photo is written leaves its copy.
  const QString completed = killedSave(photo, fresh, true);
  ASSERT_FALSE(completed.isEmpty()) << copiesBeside(photo).join(' ').toStdString();
  found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, found.size());
  EXPECT_TRUE(found[0].ask);
  EXPECT_EQ(int(ZoInterruptedSave::State::kCompleted), int(found[0].state));

  // A copy the user keeps: a file of its own beside the photo, which nothing offers again and
  // saves leave as it is.
  QString visibleAs;
  ASSERT_TRUE(zoKeepInterruptedSave(photo, found[0], &error, &visibleAs)) << error.toStdString();
  EXPECT_EQ(dir.filePath(QStringLiteral("photo (earlier contents).tif")), visibleAs);
  EXPECT_EQ(old, readAll(visibleAs));
  EXPECT_FALSE(QFileInfo::exists(completed));
  EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
  ASSERT_TRUE(zoWriteFileSafely(contents('z', 2 << 20), photo, &error)) << error.toStdString();
  EXPECT_TRUE(copiesBeside(photo).isEmpty());
  EXPECT_EQ(old, readAll(visibleAs));
}

// Keep It gives the copy a visible name beside the photo, whatever the copy is: beside the photo
// already, in the cache folder (the photo's folder kept no marks), or an earlier version's
// copy with a mark of the earlier form; a name already taken is never written over. Nothing of
// the copy stays hidden, and the kept file is no save's copy any more.
TEST_F(InterruptedSaveTest, AKeptCopyGetsAVisibleNameBesideThePhoto)
{
  static QByteArray refused;  // a folder whose files take no mark
  struct Case {
    const char* name;
    std::function<QString(const QString& copy)> make;  // the copy as the case has it
    bool nameTaken;
  };
  const Case cases[] = {
      {"beside the photo", [](const QString& copy) { return copy; }, false},
      {"beside the photo, the name taken", [](const QString& copy) { return copy; }, true},
      {"in the cache folder",
       [&](const QString&) {
         for (const QString& copy : copiesBeside(photo) + aheadsBeside(photo)) QFile::remove(copy);
         if (!rewriteInPlace(photo, old)) return QString();
         refused = QFile::encodeName(dir.path());
         save_mark::gZoMarkFault = [](int fd) {
           char at[4096] = {};
           const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
           const ssize_t n = ::readlink(self.constData(), at, sizeof at - 1);
           return n > 0 && QByteArray(at, int(n)).startsWith(refused + "/") ? ENOTSUP : 0;
         };
         killedIn([&] {
           gZoInPlaceWriteFault = killFirstBlock;
           zoWriteFileSafely(fresh, photo);
         });
         save_mark::gZoMarkFault = nullptr;
         const QDir own(QFile::decodeName(own_folder::cachePath()));
         const QStringList there =
             own.entryList({QStringLiteral(".*-backup-*")}, QDir::Files | QDir::Hidden);
         return there.size() == 1 ? own.filePath(there[0]) : QString();
       },
       false},
      {"with a mark of the earlier form",
       [&](const QString& copy) {
         const QList<QByteArray> lines = zoStoredMark(copy).split('\n');
         const QByteArray earlier = "quarnpellix4 save 1\npath " +
                                    QFile::encodeName(photo).toPercentEncoding("/") + "\n" +
                                    lines[3] + "\n" + lines[4] + "\n" + lines[6] + "\n" +
                                    lines[7] + "\n";
         const QString named = dir.filePath(QStringLiteral("photo.tif.backup-k3x9q2"));
         if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(named).constData()) != 0 ||
             !zoStoreMark(named, earlier))
           return QString();
         return named;
       },
       false},
  };
  const QString visible = dir.filePath(QStringLiteral("photo (earlier contents).tif"));
  const QByteArray mine = contents('m', 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& copy : copiesBeside(photo)) QFile::remove(copy);
    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("photo (*")}, QDir::Files))
      QFile::remove(dir.filePath(name));
    QFile::remove(dir.filePath(QStringLiteral("photo.tif.backup-k3x9q2")));
    ASSERT_TRUE(rewriteInPlace(photo, old));
    const QString copy = c.make(killedSave(photo, fresh));
    ASSERT_FALSE(copy.isEmpty());
    if (c.nameTaken) {
      ASSERT_TRUE(writeAll(visible, mine));
    }
    const QByteArray mixed = readAll(photo);
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, found.size());
    QString error;
    QString visibleAs;
    ASSERT_TRUE(zoKeepInterruptedSave(photo, found[0], &error, &visibleAs)) << error.toStdString();
    const QString expected =
        c.nameTaken ? dir.filePath(QStringLiteral("photo (earlier contents 2).tif")) : visible;
    EXPECT_EQ(expected, visibleAs);
    EXPECT_EQ(old, readAll(expected));
    if (c.nameTaken) {
      EXPECT_EQ(mine, readAll(visible));
    }
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(mixed, readAll(photo));
    EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
    EXPECT_TRUE(copiesBeside(photo).isEmpty());
    EXPECT_TRUE(QDir(QFile::decodeName(own_folder::cachePath()))
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
    char mark[16];
    EXPECT_GT(0, ::getxattr(QFile::encodeName(expected).constData(), save_mark::kAttribute, mark,
                            sizeof mark));
  }
}

// A save that completes settles the copies earlier saves left: from then on each is an earlier
// version, offered to be removed or kept, never as an interrupted save and never put back, also
// where the new contents are made to look like a write of the earlier save cut short, and where
// the save put a new file in the photo's place.
TEST_F(InterruptedSaveTest, ACompletedSaveSettlesEarlierCopies)
{
  struct Case {
    const char* name;
    bool swapped;  // the photo has one name at the clean save, which then swaps a new file in
    bool lookalike;  // the clean save's contents: the killed save's first group, then the old
  };
  const Case cases[] = {
      {"saved in place", false, false},
      {"saved in place, contents like a cut", false, true},
      {"saved by a new file", true, false},
  };
  const QString link = dir.filePath(QStringLiteral("link.tif"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& copy : copiesBeside(photo)) QFile::remove(copy);
    ASSERT_TRUE(rewriteInPlace(photo, old));
    if (!QFileInfo::exists(link)) {
      ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(), QFile::encodeName(link).constData()));
    }
    const QString copy = killedSave(photo, fresh, true);
    ASSERT_FALSE(copy.isEmpty());
    ASSERT_EQ(int(ZoInterruptedSave::State::kCompleted), int(zoFindInterruptedSaves(photo).value(0).state));
    if (c.swapped) {
      ASSERT_TRUE(QFile::remove(link));
    }
    const QByteArray clean =
        c.lookalike ? fresh.left(1 << 20) + old.mid(1 << 20) : contents('c', 2 << 20);
    QString error;
    ASSERT_TRUE(zoWriteFileSafely(clean, photo, &error)) << error.toStdString();
    ASSERT_EQ(clean, readAll(photo));
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(copy, found[0].copyPath);
    EXPECT_EQ(int(ZoInterruptedSave::Origin::kEarlier), int(found[0].origin));
    EXPECT_NE(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
    EXPECT_TRUE(found[0].ask);
    EXPECT_TRUE(found[0].putBackCutShort.isEmpty());
    EXPECT_FALSE(zoRestoreInterruptedSave(photo, found[0], &error));
    EXPECT_EQ(clean, readAll(photo));
    EXPECT_EQ(old, readAll(copy));
    // A later save leaves it as it is: still an earlier version, for the user to decide.
    ASSERT_TRUE(zoWriteFileSafely(contents('d', 1 << 20), photo, &error)) << error.toStdString();
    const QList<ZoInterruptedSave> later = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, later.size());
    EXPECT_EQ(int(ZoInterruptedSave::Origin::kEarlier), int(later[0].origin));
    EXPECT_TRUE(zoDiscardInterruptedSave(later[0], &error)) << error.toStdString();
    EXPECT_TRUE(copiesBeside(photo).isEmpty());
  }
}

// What a file no save made, or another program's edit, holds is never taken for what a save
// left: the photo is called incomplete only where every byte is the new contents up to the cut
// and the old ones after it, at a length such a write leaves. Unrelated files of every size
// around the old and the new (put at the path, or written into the photo itself), files that
// start as the new contents or end as the old, and edits of 4 bytes anywhere (the header, the
// first MB, beyond it, the last bytes) after a kill at any point, are never incomplete, and
// putting the copy back over them keeps what they held in a copy offered at the next open.
// Photos of one group (the size of a small TIFF) and of several, grown by the save; the two
// share their first bytes, as a photo's header and first strips are when it is saved again.
TEST_F(InterruptedSaveTest, NoFileASaveDidNotLeaveIsCalledCutShort)
{
  using State = ZoInterruptedSave::State;
  std::mt19937 draw(5900);
  auto noise = [&](qint64 size) {
    QByteArray bytes(qsizetype(size), '\0');
    for (char& b : bytes) b = char(draw());
    return bytes;
  };
  struct Pair {
    const char* name;
    QByteArray before;
    QByteArray after;
  };
  auto sharing = [](QByteArray after, const QByteArray& before, qsizetype shared) {
    after.replace(0, shared, before.left(shared));
    return after;
  };
  const QByteArray smallOld = contents('o', 119684);
  const QByteArray bigOld = contents('o', (3 << 20) + 5000);
  const Pair pairs[] = {
      {"one group", smallOld, sharing(contents('n', 135396), smallOld, 16)},
      {"four groups", bigOld, sharing(contents('n', (3 << 20) + 200000), bigOld, 64 << 10)},
  };
  enum class Kill { kCopyKept, kCut, kBlock };
  enum class Then { kPutAtThePath, kWrittenInPlace, kEdited, kNothing };
  struct Case {
    std::string name;
    Kill kill;
    Then then;
    std::function<QByteArray(const Pair&, const QByteArray& left)> bytes;
    bool cut;  // a real cut left as it is: the one row that is incomplete
  };
  std::vector<Case> cases;
  for (const Then then : {Then::kPutAtThePath, Then::kWrittenInPlace}) {
    const std::string where =
        then == Then::kPutAtThePath ? "at the path" : "written into the photo";
    auto sized = [&](const char* what, auto size) {
      cases.push_back({std::string("unrelated, ") + what + ", " + where, Kill::kCut, then,
                       [&, size](const Pair& p, const QByteArray&) { return noise(size(p)); },
                       false});
    };
    sized("smaller than the old", [](const Pair& p) { return p.before.size() - 1000; });
    sized("the old size", [](const Pair& p) { return p.before.size(); });
    sized("between the old and the new size",
          [](const Pair& p) { return (p.before.size() + p.after.size()) / 2; });
    sized("the new size", [](const Pair& p) { return p.after.size(); });
    sized("larger than the new", [](const Pair& p) { return p.after.size() + 1000; });
    cases.push_back({"the old contents, their last bytes other, " + where, Kill::kCut, then,
                     [&](const Pair& p, const QByteArray&) {
                       return p.before.left(p.before.size() - 10) + noise(10);
                     },
                     false});
    cases.push_back({"the new contents up to a cut, then other bytes at the old size, " + where,
                     Kill::kCut, then,
                     [&](const Pair& p, const QByteArray&) {
                       const qsizetype cut = p.before.size() / 3;
                       return p.after.left(cut) + noise(p.before.size() - cut);
                     },
                     false});
    cases.push_back({"the new contents up to a cut, then zeros at the new size, " + where,
                     Kill::kCut, then,
                     [&](const Pair& p, const QByteArray&) {
                       const qsizetype cut = p.before.size() / 3;
                       return p.after.left(cut) + QByteArray(p.after.size() - cut, '\0');
                     },
                     false});
    cases.push_back({"the new contents a byte short, " + where, Kill::kCut, then,
                     [&](const Pair& p, const QByteArray&) { return p.after.chopped(1); },
                     false});
  }
  auto edited = [](qint64 at) {
    return [at](const Pair&, const QByteArray& left) {
      QByteArray now = left;
      const qsizetype from = qsizetype(at < 0 ? left.size() + at : at);
      for (qsizetype i = from; i < from + 4; ++i) now[i] = char(now[i] ^ 0x5a);
      return now;
    };
  };
  for (const Kill kill : {Kill::kCopyKept, Kill::kCut, Kill::kBlock}) {
    const std::string when = kill == Kill::kCopyKept ? "killed once its copy was kept"
                             : kill == Kill::kCut    ? "cut inside its first part"
                                                     : "killed after its first block";
    for (const qint64 at : {qint64(8), qint64(100000), qint64(300000), qint64((1 << 20) - 2),
                            qint64((2 << 20) + 5), qint64(-4)}) {
      cases.push_back({when + ", then 4 bytes at " + std::to_string(at) + " changed", kill,
                       Then::kEdited, edited(at), false});
    }
  }
  cases.push_back({"cut inside its first part, as left", Kill::kCut, Then::kNothing, nullptr,
                   true});

  for (const Pair& pair : pairs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pair.name) + ": " + c.name);
      // Another program's edit past the photo's end is no edit.
      if (c.then == Then::kEdited && c.name.find("at -4") == std::string::npos) {
        const qint64 at = std::stoll(c.name.substr(c.name.rfind("at ") + 3));
        if (at + 4 > pair.before.size()) continue;
      }
      for (const QString& file : copiesBeside(photo) + aheadsBeside(photo)) QFile::remove(file);
      const QString link = dir.filePath(QStringLiteral("link.tif"));
      QFile::remove(photo);
      QFile::remove(link);
      ASSERT_TRUE(writeAll(photo, pair.before));
      ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(), QFile::encodeName(link).constData()));
      QString copy;
      if (c.kill == Kill::kCut) {
        // Inside the first part the two do not share, and before the old end.
        const std::int64_t cut = std::uniform_int_distribution<std::int64_t>(
            70000, std::min<std::int64_t>(pair.before.size(), 1 << 20) - 1)(draw);
        copy = cutSave(photo, pair.after, cut);
      } else if (c.kill == Kill::kBlock) {
        if (pair.before.size() <= (1 << 20)) continue;  // one block: the same as a cut
        copy = killedSave(photo, pair.after);
      } else {
        killedIn([&] {
          gZoSaveStep = killWhenCopyKept;
          zoWriteFileSafely(pair.after, photo);
        });
        copy = copiesBeside(photo).value(0);
        ASSERT_EQ(pair.before, readAll(photo));
      }
      ASSERT_FALSE(copy.isEmpty());
      ASSERT_EQ(1, aheadsBeside(photo).size());
      const QByteArray left = readAll(photo);
      if (c.then == Then::kPutAtThePath) {
        // Both names removed and another file put at the path.
        ASSERT_TRUE(QFile::remove(photo) && QFile::remove(link));
        ASSERT_TRUE(writeAll(photo, c.bytes(pair, left)));
      } else if (c.bytes) {
        ASSERT_TRUE(rewriteInPlace(photo, c.bytes(pair, left)));
      }
      const QByteArray now = readAll(photo);
      QStringList leftAlone;
      const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo, &leftAlone);
      if (c.cut) {
        ASSERT_EQ(1, found.size());
        EXPECT_EQ(int(State::kIncomplete), int(found[0].state));
        continue;
      }
      for (const ZoInterruptedSave& save : found) {
        EXPECT_NE(int(State::kIncomplete), int(save.state));
        EXPECT_TRUE(save.putBackCutShort.isEmpty());
      }
      if (found.isEmpty()) {
        // Not the photo's: its copy stays for the file it was made for.
        EXPECT_EQ(1, leftAlone.size()) << leftAlone.join('\n').toStdString();
        EXPECT_EQ(pair.before, readAll(copy));
        EXPECT_EQ(now, readAll(photo));
        continue;
      }
      // Putting the copy back keeps what the photo holds, offered at the next open.
      QString error;
      ZoPutBack done;
      ASSERT_TRUE(zoRestoreInterruptedSave(photo, found[0], &error, &done)) << error.toStdString();
      EXPECT_EQ(pair.before, readAll(photo));
      EXPECT_FALSE(done.keptHalfWritten);
      ASSERT_FALSE(done.keptPath.isEmpty());
      EXPECT_EQ(now, readAll(done.keptPath));
      const QList<ZoInterruptedSave> next = zoFindInterruptedSaves(photo);
      ASSERT_EQ(1, next.size());
      EXPECT_EQ(done.keptPath, next[0].copyPath);
      EXPECT_TRUE(next[0].ask);
      QFile::remove(done.keptPath);
    }
  }
}

// Without the new contents whole beside the copy (a save killed before they were written, or a
// copy an earlier version of the program left, which kept none) nothing proves a photo cut
// short, even a real cut: the photo is never called incomplete, and putting the copy back keeps
// what it holds.
TEST_F(InterruptedSaveTest, WithoutTheNewContentsNothingIsProvedCutShort)
{
  const QString copy = cutSave(photo, fresh, (1 << 20) + 4321);
  ASSERT_FALSE(copy.isEmpty());
  const QStringList aheads = aheadsBeside(photo);
  ASSERT_EQ(1, aheads.size());
  EXPECT_EQ(fresh, readAll(aheads[0]));
  const QList<ZoInterruptedSave> proved = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, proved.size());
  EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(proved[0].state));
  EXPECT_EQ(aheads[0], QFile::decodeName(proved[0].newContentsFile));
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"removed", [&] { ASSERT_TRUE(QFile::remove(aheads[0])); }},
      {"cut short itself", [&] { ASSERT_TRUE(rewriteInPlace(aheads[0], fresh.left(5 << 19))); }},
      {"one byte other", [&] {
         QByteArray other = fresh;
         other[12345] = char(other[12345] ^ 1);
         ASSERT_TRUE(rewriteInPlace(aheads[0], other));
       }},
  };
  const QByteArray left = readAll(photo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeAll(aheads[0], fresh));
    c.make();
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(int(ZoInterruptedSave::State::kChanged), int(found[0].state));
  }
  // Put back all the same: what the photo held is kept, not dropped as half-written.
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, found.size());
  QString error;
  ZoPutBack done;
  ASSERT_TRUE(zoRestoreInterruptedSave(photo, found[0], &error, &done)) << error.toStdString();
  EXPECT_EQ(old, readAll(photo));
  EXPECT_FALSE(done.keptHalfWritten);
  EXPECT_EQ(left, readAll(done.keptPath));
}

// A copy is the photo's only when its mark names this very file (device, inode and birth time):
// the same bytes in another file prove nothing. A photo cut short and renamed, and a copy of
// the same original put at its old path (a camera's second card slot): the file at the old path
// holds exactly the copy's contents but is not proved its own (the file run then asks instead
// of removing it), a completed save of it leaves that copy as it is, and the renamed photo is
// still offered it, proved cut short, and put back. The same at the same path and inode without
// a birth time (another card).
TEST_F(InterruptedSaveTest, EqualBytesElsewhereProveNoCopyTheirs)
{
  const QString copy = cutSave(photo, fresh, (1 << 20) + 777);
  ASSERT_FALSE(copy.isEmpty());
  const QString renamed = dir.filePath(QStringLiteral("p-cut.tif"));
  const QString link = dir.filePath(QStringLiteral("link.tif"));
  ASSERT_TRUE(QFile::remove(link));
  ASSERT_TRUE(QFile::rename(photo, renamed));
  ASSERT_TRUE(writeAll(photo, old));
  const QList<ZoInterruptedSave> here = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, here.size());
  EXPECT_EQ(int(ZoInterruptedSave::State::kUnchanged), int(here[0].state));
  EXPECT_FALSE(here[0].identityProven);
  // A completed save of the file at the old path makes no earlier version of another's copy.
  QString error;
  ASSERT_TRUE(zoWriteFileSafely(contents('d', 2 << 20), photo, &error)) << error.toStdString();
  EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
  const QList<ZoInterruptedSave> there = zoFindInterruptedSaves(renamed);
  ASSERT_EQ(1, there.size());
  EXPECT_EQ(int(ZoInterruptedSave::Origin::kSave), int(there[0].origin));
  EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(there[0].state));
  EXPECT_TRUE(there[0].identityProven);
  ASSERT_TRUE(zoRestoreInterruptedSave(renamed, there[0], &error)) << error.toStdString();
  EXPECT_EQ(old, readAll(renamed));
  EXPECT_TRUE(copiesBeside(photo).isEmpty());
  EXPECT_TRUE(aheadsBeside(photo).isEmpty());

  // Another card at the same path and inode, where no birth time names the photo.
  ASSERT_TRUE(QFile::remove(renamed));
  ASSERT_TRUE(writeAll(photo, old));
  ASSERT_EQ(0, ::link(QFile::encodeName(photo).constData(), QFile::encodeName(link).constData()));
  const QString second = cutSave(photo, fresh, (1 << 20) + 777);
  ASSERT_FALSE(second.isEmpty());
  ASSERT_TRUE(zoStoreMark(second, zoMarkWithoutBirthTime(zoStoredMark(second))));
  ASSERT_TRUE(rewriteInPlace(photo, old));
  const QList<ZoInterruptedSave> card = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, card.size());
  EXPECT_EQ(int(ZoInterruptedSave::State::kUnchanged), int(card[0].state));
  EXPECT_FALSE(card[0].identityProven);
  // A completed save of that card's photo leaves the copy as it was made: the first card's.
  const QByteArray secondMark = zoStoredMark(second);
  ASSERT_TRUE(zoWriteFileSafely(contents('d', 2 << 20), photo, &error)) << error.toStdString();
  EXPECT_EQ(secondMark, zoStoredMark(second));
  EXPECT_EQ(old, readAll(second));

  // Where the card's photo holds what that save wrote, cut short, its place and its bytes name
  // it: a completed save (a new file swapped in, the old one's bytes telling) makes the copy an
  // earlier version of it.
  for (const QString& file : copiesBeside(photo) + aheadsBeside(photo)) QFile::remove(file);
  ASSERT_TRUE(rewriteInPlace(photo, old));
  const QString third = cutSave(photo, fresh, (1 << 20) + 777);
  ASSERT_FALSE(third.isEmpty());
  ASSERT_TRUE(zoStoreMark(third, zoMarkWithoutBirthTime(zoStoredMark(third))));
  ASSERT_TRUE(QFile::remove(link));
  ASSERT_TRUE(zoWriteFileSafely(contents('d', 2 << 20), photo, &error)) << error.toStdString();
  const QList<ZoInterruptedSave> settled = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, settled.size());
  EXPECT_EQ(int(ZoInterruptedSave::Origin::kEarlier), int(settled[0].origin));
  EXPECT_TRUE(aheadsBeside(photo).isEmpty());
}

// A write-ahead file a save was killed writing (the photo not yet written) proves nothing: the
// next open removes it, and the copy is still found, the photo holding exactly its contents.
TEST_F(InterruptedSaveTest, AWriteAheadFileLeftUnfinishedGoesAtTheNextOpen)
{
  ASSERT_TRUE(killedIn([&] {
    gZoSaveStep = killWhenCopyKept;
    zoWriteFileSafely(fresh, photo);
  }));
  const QStringList aheads = aheadsBeside(photo);
  ASSERT_EQ(1, aheads.size());
  ASSERT_TRUE(rewriteInPlace(aheads[0], fresh.left(1 << 20)));
  const QStringList settled = zoSettleLeftoverFiles(photo);
  ASSERT_EQ(1, settled.size()) << settled.join('\n').toStdString();
  EXPECT_TRUE(settled[0].endsWith(QStringLiteral("was removed."))) << settled[0].toStdString();
  EXPECT_TRUE(aheadsBeside(photo).isEmpty());
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
  ASSERT_EQ(1, found.size());
  EXPECT_EQ(int(ZoInterruptedSave::State::kUnchanged), int(found[0].state));
  EXPECT_TRUE(found[0].identityProven);
  EXPECT_EQ(old, readAll(photo));
}

// On a FAT card (through FUSE: no unnamed files, no user attributes, no hard links, no
// fchmod), the new file a save writes for the swap cannot carry the photo's file attributes; it
// then becomes the write-ahead file of the in-place write instead of being written again, beside
// the photo, its mark kept in the user's folder. A save killed part way leaves the photo proved
// cut short by it, put back byte for byte, and nothing behind; another file put at the path
// after such a kill, at any size around the old and the new, is never offered.
TEST_F(InterruptedSaveTest, OnAFatCardTheNewFileServesAsTheWriteAheadFile)
{
  FuseCard card(FuseCard::Kind::kFat);
  if (card.mountPoint().isEmpty()) GTEST_SKIP() << card.skipWhy().toStdString();
  const QString onCard = card.mountPoint() + QStringLiteral("/p.tif");
  const QByteArray before = contents('o', 3 << 20);
  const QByteArray after = contents('n', (3 << 20) + 8192);
  const QString cache = QFile::decodeName(own_folder::cachePath());
  auto hidden = [&](const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".p.tif."));
  };
  const qint64 others[] = {before.size() - 5000, before.size(),
                           (before.size() + after.size()) / 2, after.size(), after.size() + 5000,
                           -1};
  for (const qint64 other : others) {
    SCOPED_TRACE(other);
    for (const QString& folder : {card.mountPoint(), cache}) {
      for (const QString& name : hidden(folder)) QFile::remove(QDir(folder).filePath(name));
    }
    QFile::remove(onCard);
    ASSERT_TRUE(writeAll(onCard, before));
    // fusefat now and then refuses to lengthen the photo (EPERM), more often on a busy machine:
    // that save fails with the photo put back as it was and nothing left beside it or in the
    // cache, and the save is tried again.
    bool killed = false;
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
      int exited = -1;
      killed = killedIn(
          [&] {
            gZoInPlaceWriteFault = killFirstBlock;
            QString why;
            if (zoWriteFileSafely(after, onCard, &why)) ::_exit(5);
            std::fprintf(stderr, "the card refused the save: %s\n", qPrintable(why));
            ::_exit(why.endsWith(QStringLiteral("The file is unchanged.")) ? 4 : 6);
          },
          SIGKILL, &exited);
      if (killed) break;
      ASSERT_EQ(4, exited);
      ASSERT_EQ(before, readAll(onCard));
      ASSERT_TRUE(hidden(card.mountPoint()).isEmpty()) << hidden(card.mountPoint()).join(' ').toStdString();
      ASSERT_TRUE(hidden(cache).isEmpty()) << hidden(cache).join(' ').toStdString();
    }
    ASSERT_TRUE(killed);
    // The new file took no name but the write-ahead file's; the copy went to the cache.
    const QStringList besides = hidden(card.mountPoint());
    ASSERT_EQ(1, besides.size()) << besides.join(' ').toStdString();
    EXPECT_TRUE(besides[0].contains(QStringLiteral("-ahead-")));
    EXPECT_EQ(after, readAll(card.mountPoint() + "/" + besides[0]));
    ASSERT_EQ(1, hidden(cache).filter(QStringLiteral("-backup-")).size());
    const QByteArray left = readAll(onCard);
    ASSERT_NE(before, left);
    if (other >= 0) {
      ASSERT_TRUE(QFile::remove(onCard));
      QByteArray bytes = contents('x', other);
      ASSERT_TRUE(writeAll(onCard, bytes));
      QStringList leftAlone;
      const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(onCard, &leftAlone);
      for (const ZoInterruptedSave& save : found)
        EXPECT_NE(int(ZoInterruptedSave::State::kIncomplete), int(save.state));
      EXPECT_EQ(bytes, readAll(onCard));
      continue;
    }
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(onCard);
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
    EXPECT_TRUE(found[0].newContentsAhead);
    QString error;
    ZoPutBack done;
    ASSERT_TRUE(zoRestoreInterruptedSave(onCard, found[0], &error, &done)) << error.toStdString();
    EXPECT_EQ(before, readAll(onCard));
    EXPECT_TRUE(done.keptHalfWritten);
    EXPECT_TRUE(hidden(card.mountPoint()).isEmpty()) << hidden(card.mountPoint()).join(' ').toStdString();
    EXPECT_TRUE(hidden(cache).isEmpty()) << hidden(cache).join(' ').toStdString();
    EXPECT_TRUE(zoFindInterruptedSaves(onCard).isEmpty());
    // A save that completes leaves nothing on the card but the photo.
    ASSERT_TRUE(zoWriteFileSafely(after, onCard, &error)) << error.toStdString();
    EXPECT_EQ(after, readAll(onCard));
    EXPECT_TRUE(hidden(card.mountPoint()).isEmpty()) << hidden(card.mountPoint()).join(' ').toStdString();
  }
}

}  // namespace
