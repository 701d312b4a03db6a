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
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>

#include "file_io.h"
#include "file_replace.h"
#include "interrupted_save.h"
#include "other_user.h"
#include "save_mark.h"

namespace {

constexpr char kMark[] = "user.quarnpellix4.save";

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

QByteArray markOf(const QString& path)
{
  QByteArray text(8192, '\0');
  const ssize_t got =
      ::getxattr(QFile::encodeName(path).constData(), kMark, text.data(), size_t(text.size()));
  text.truncate(got > 0 ? got : 0);
  return text;
}

bool setMark(const QString& path, const QByteArray& text)
{
  return ::setxattr(QFile::encodeName(path).constData(), kMark, text.constData(),
                    size_t(text.size()), 0) == 0;
}

int killFirstBlock(std::int64_t offset, bool puttingBack)
{
  if (!puttingBack && offset == (1 << 20)) ::raise(SIGKILL);
  return 0;
}

// Saves `bytes` into `path` (which has a second name, so it is written in place) in a child
// process killed after the first block; answers the copy it left beside the photo.
QString killedSave(const QString& path, const QByteArray& bytes)
{
  const pid_t child = ::fork();
  if (child == 0) {
    gZoInPlaceWriteFault = killFirstBlock;
    zoWriteFileSafely(bytes, path);
    ::_exit(3);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const QFileInfo info(path);
  const QStringList copies = QDir(info.absolutePath())
                                 .entryList({QStringLiteral(".*-backup-*")},
                                            QDir::Files | QDir::Hidden);
  return copies.size() == 1 ? info.absoluteDir().filePath(copies[0]) : QString();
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
    const QByteArray mark = markOf(real);
    ASSERT_FALSE(mark.isEmpty());
    ASSERT_EQ(0, zoAsOtherUser([&] { return writeAll(at, bytes) && setMark(at, mark) ? 0 : 1; }));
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
    ASSERT_TRUE(setMark(realCopy, markOf(real)));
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
    EXPECT_EQ(int(files.size()) - 2 - (c.keepReal ? 1 : 0), leftAlone.size())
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
  EXPECT_TRUE(leftAlone[0].endsWith(QStringLiteral("it was made for another file.")))
      << leftAlone[0].toStdString();
  EXPECT_EQ(other, readAll(photo));
  EXPECT_EQ(copyBytes, readAll(real));
}

// The seal over the lines before it, as a mark's last line.
QByteArray sealed(const QByteArray& body)
{
  return body + "seal " + file_io::digestOf(body).toHex() + "\n";
}

// A real copy's mark changed in one field at a time: each makes the copy another's, which is
// not offered, not put back and not changed. Most rows seal the changed mark again, so that the
// reading of each field is what refuses it; the others show the seal alone refusing it.
TEST_F(InterruptedSaveTest, AMarkDamagedInAnyFieldIsNotOurs)
{
  const QString real = killedSave(photo, fresh);
  ASSERT_FALSE(real.isEmpty());
  const QByteArray mark = markOf(real);
  const QByteArray body = mark.left(mark.lastIndexOf("seal "));
  const QList<QByteArray> lines = body.split('\n');  // the last one empty
  ASSERT_EQ(10, lines.size()) << mark.toStdString();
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
      {"a stray word after the path", sealed(replaced(2, lines[2] + " extra"))},
      {"the device line missing", sealed(replaced(3, QByteArray()).replace("\n\n", "\n"))},
      {"a line added", sealed(body + "note hello\n")},
      {"another version", sealed(replaced(0, "quarnpellix4 save 3"))},
      {"an unknown role", sealed(replaced(1, "role original"))},
      // Without a birth time only the place names the photo: the path must be its own.
      {"the digest of another path, and no birth time",
       sealed(replaced(2, "path " + file_io::digestOf("/elsewhere/photo.tif").toHex())
                  .replace(lines[5], "born 0"))},
      {"another device", sealed(bumped(3))},
      {"another inode", sealed(bumped(4))},
      {"a number with a leading zero",
       sealed(replaced(4, "inode 0" + lines[4].mid(lines[4].indexOf(' ') + 1)))},
      {"another birth time", sealed(bumped(5))},
      {"another old size", sealed(replaced(6, "old 1 " + lines[6].split(' ')[2]))},
      {"another old digest", sealed(replaced(6, otherHex))},
      {"an old digest in capitals", sealed(replaced(6, lines[6].toUpper().replace("OLD", "old")))},
      {"a group digest missing", sealed(replaced(8, lines[8].left(lines[8].lastIndexOf(' '))))},
      {"another new digest, not sealed again", replaced(7, otherNew) + mark.mid(body.size())},
      {"another seal", body + "seal " + file_io::digestOf("x").toHex() + "\n"},
      {"words after the seal", mark + "more\n"},
  };
  const QByteArray copyBytes = readAll(real);
  const QByteArray mixed = readAll(photo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setMark(real, c.text)) << std::strerror(errno);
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
  EXPECT_FALSE(save_mark::parseMark(sealed(replaced(2, lines[2] + QByteArray(4100, ' '))), &read));
  // The mark as it was proves the copy again.
  ASSERT_TRUE(setMark(real, mark));
  EXPECT_EQ(1, zoFindInterruptedSaves(photo).size());
}

// A copy an earlier version left ("<name>.backup-XXXXXX", marked without role, groups or seal)
// is still found and can be put back; what it cannot prove (whether the photo was cut short or
// changed since) it does not claim.
TEST_F(InterruptedSaveTest, ACopyOfAnEarlierVersionIsStillFound)
{
  const QString real = killedSave(photo, fresh);
  ASSERT_FALSE(real.isEmpty());
  const QList<QByteArray> lines = markOf(real).split('\n');
  struct stat st {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(photo).constData(), &st));
  const QByteArray earlier = "quarnpellix4 save 1\npath " +
                             QFile::encodeName(photo).toPercentEncoding("/") + "\n" + lines[3] +
                             "\n" + lines[4] + "\n" + lines[6] + "\n" + lines[7] + "\n";
  const QString named = dir.filePath(QStringLiteral("photo.tif.backup-k3x9q2"));
  ASSERT_EQ(0, ::rename(QFile::encodeName(real).constData(), QFile::encodeName(named).constData()));
  ASSERT_EQ(0, ::removexattr(QFile::encodeName(named).constData(), kMark));
  ASSERT_TRUE(setMark(named, earlier));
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
  EXPECT_LE(markOf(real).size(), 4096);
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path);
  ASSERT_EQ(1, found.size());
  EXPECT_EQ(int(ZoInterruptedSave::State::kIncomplete), int(found[0].state));
  QString error;
  ASSERT_TRUE(zoRestoreInterruptedSave(path, found[0], &error)) << error.toStdString();
  EXPECT_EQ(old, readAll(path));
}

}  // namespace
