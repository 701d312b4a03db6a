// The replacement of a file's contents alone: the in-place path failing part way (through the
// test hook on its writes), new files and symbolic links. The identity cases (links, owner,
// attributes, read-only folders, full disks) run through the real window in run_modes_test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_replace.h"

namespace {

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(bytes.size(), file.write(bytes));
}

// Contents larger than one block of the in-place write, so that a failure can come part way.
QByteArray contents(char fill, qint64 size)
{
  QByteArray bytes(qsizetype(size), fill);
  for (qsizetype i = 0; i < bytes.size(); i += 4093) bytes[i] = char(i / 4093);
  return bytes;
}

struct FaultGuard {
  explicit FaultGuard(int (*fault)(std::int64_t, bool)) { gZoInPlaceWriteFault = fault; }
  ~FaultGuard() { gZoInPlaceWriteFault = nullptr; }
};

// A hard-linked file is written in place; a failure part way puts the old contents back, and
// when that fails as well, the message names the kept copy, which holds them.
TEST(FileReplace, InPlaceWriteFailingPartWayIsRepaired)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString link = dir.filePath(QStringLiteral("link.tif"));
  const QByteArray old = contents('o', 3 << 20);
  const QByteArray fresh = contents('n', (3 << 20) + 777);
  struct Case {
    const char* name;
    int (*fault)(std::int64_t, bool);
    bool putBack;
  };
  const Case cases[] = {
      {"the new contents fail after the first block",
       [](std::int64_t offset, bool back) { return !back && offset > 0 ? ENOSPC : 0; }, true},
      {"putting the old contents back fails too",
       [](std::int64_t offset, bool) { return offset > 0 ? EIO : 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    QFile::remove(link);
    writeAll(path, old);
    ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()));
    QString error;
    {
      const FaultGuard guard(c.fault);
      EXPECT_FALSE(zoWriteFileSafely(fresh, path, &error));
    }
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &st));
    EXPECT_EQ(2u, st.st_nlink);
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (c.putBack) {
      EXPECT_TRUE(
          error.startsWith(QStringLiteral("cannot write the file (No space left on device)")))
          << error.toStdString();
      EXPECT_TRUE(error.endsWith(QStringLiteral("The file is unchanged."))) << error.toStdString();
      EXPECT_EQ(old, readAll(path));
      EXPECT_EQ((QStringList{QStringLiteral("link.tif"), QStringLiteral("photo.tif")}), left);
    } else {
      // The copy is kept beside the file and named in the message.
      ASSERT_EQ(3, left.size()) << left.join(' ').toStdString();
      const QString copy = dir.filePath(left.filter(QStringLiteral(".backup-")).value(0));
      EXPECT_TRUE(error.contains(QStringLiteral("kept in ") + copy)) << error.toStdString();
      EXPECT_EQ(old, readAll(copy));
      QFile::remove(copy);
    }
  }
  // Without a fault the same write succeeds in place: both names see the new contents.
  QFile::remove(path);
  QFile::remove(link);
  writeAll(path, old);
  ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()));
  QString error;
  ASSERT_TRUE(zoWriteFileSafely(fresh.left(1000), path, &error)) << error.toStdString();
  EXPECT_EQ(fresh.left(1000), readAll(link));
  EXPECT_EQ((QStringList{QStringLiteral("link.tif"), QStringLiteral("photo.tif")}),
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
}

// A new file gets the usual permissions; a symbolic link stays a link and its target receives
// the contents; a folder that is not there is named.
TEST(FileReplace, NewFilesAndLinks)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const mode_t mask = ::umask(022);
  const QString fresh = dir.filePath(QStringLiteral("new.tiff"));
  QString error;
  ASSERT_TRUE(zoWriteFileSafely("abc", fresh, &error)) << error.toStdString();
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(0, ::stat(QFile::encodeName(fresh).constData(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ("abc", readAll(fresh));

  const QString link = dir.filePath(QStringLiteral("link.tiff"));
  ASSERT_TRUE(QFile::link(fresh, link));
  ASSERT_TRUE(zoWriteFileSafely("defg", link, &error)) << error.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ("defg", readAll(fresh));

  const QString nowhere = dir.filePath(QStringLiteral("gone/new.tiff"));
  EXPECT_FALSE(zoWriteFileSafely("abc", nowhere, &error));
  EXPECT_TRUE(error.contains(dir.filePath(QStringLiteral("gone")))) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("No such file or directory"))) << error.toStdString();
}

// What zoFileState tells apart: the same file, its contents changed, another file in its place.
TEST(FileReplace, FileStateSeesChanges)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  writeAll(path, "one");
  const ZoFileState first = zoFileState(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first, zoFileState(path));
  writeAll(path, "three");
  EXPECT_NE(first, zoFileState(path));
  const ZoFileState second = zoFileState(path);
  const QString other = dir.filePath(QStringLiteral("other.tif"));
  writeAll(other, "three");
  ASSERT_EQ(0, ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()));
  EXPECT_NE(second.inode, zoFileState(path).inode);
  QFile::remove(path);
  EXPECT_FALSE(zoFileState(path).exists);
}

}  // namespace
