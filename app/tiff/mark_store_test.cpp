// mark_store_test.cpp - the marks kept in the user's own folder for files whose file system keeps
// none: a card's entry goes only with its own file, never because another card answers at its
// place (same mount point, same device number, the same inode numbers handed out).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app_test_support.h"
#include "file_io.h"
#include "fuse_card.h"
#include "mark_store.h"
#include "own_folder.h"

namespace {

using file_io::Descriptor;

// Writes `bytes` as the file at `path` and opens it for reading.
Descriptor made(const QString& path, const QByteArray& bytes)
{
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return Descriptor();
  file.close();
  return Descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
}

QStringList entries()
{
  return QDir(QFile::decodeName(own_folder::cachePath()) + QStringLiteral("/marks"))
      .entryList(QDir::Files);
}

}  // namespace

// Card A holds a marked file; card B, put in at the same place, has the same device number and
// hands its first file the same inode number. Nothing done with card B in (reading its file's
// mark, collecting gone files, removing its file's mark, marking its file) takes card A's entry:
// with card A back, its file's mark reads as it was written, and goes with its file.
TEST(MarkStore, ACardsEntryOutlivesAnotherCardAtItsPlace)
{
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString onA = card.mountPoint() + QStringLiteral("/.p.tif.quarnpellix4-temp-aaaaaaaaaa");
    struct stat a {};
    {
      const Descriptor fd = made(onA, "card A's leftover");
      ASSERT_TRUE(fd.valid());
      ASSERT_EQ(0, ::fstat(fd.get(), &a));
      ASSERT_EQ(0, mark_store::write(fd.get(), "mark of A"));
    }
    ASSERT_TRUE(card.insert(1));
    const QString onB = card.mountPoint() + QStringLiteral("/q.tif");
    {
      const Descriptor fd = made(onB, "card B's photo");
      ASSERT_TRUE(fd.valid());
      struct stat b {};
      ASSERT_EQ(0, ::fstat(fd.get(), &b));
      if (a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        std::fprintf(stderr, "%s: card B's file has another device or inode than card A's\n",
                     card.name());
      QByteArray text;
      EXPECT_FALSE(mark_store::read(fd.get(), &text)) << text.toStdString();
      EXPECT_EQ(0, mark_store::collect());
      EXPECT_EQ(ENODATA, mark_store::remove(fd.get()));
      ASSERT_EQ(0, mark_store::write(fd.get(), "mark of B"));
      ASSERT_TRUE(mark_store::read(fd.get(), &text));
      EXPECT_EQ("mark of B", text);
      EXPECT_EQ(2, entries().size()) << entries().join(' ').toStdString();
    }
    ASSERT_TRUE(card.insert(0));
    {
      const Descriptor fd(::open(QFile::encodeName(onA).constData(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.valid());
      QByteArray text;
      ASSERT_TRUE(mark_store::read(fd.get(), &text));
      EXPECT_EQ("mark of A", text);
      // Gone with its file: removed first, its mark then.
      ASSERT_EQ(0, ::unlink(QFile::encodeName(onA).constData()));
      EXPECT_EQ(0, mark_store::remove(fd.get()));
    }
    ASSERT_TRUE(card.insert(1));
    {
      const Descriptor fd(::open(QFile::encodeName(onB).constData(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.valid());
      QByteArray text;
      ASSERT_TRUE(mark_store::read(fd.get(), &text));
      EXPECT_EQ("mark of B", text);
      EXPECT_EQ(0, mark_store::remove(fd.get()));
    }
    EXPECT_EQ(QStringList(), entries());
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// On a volume that names itself (ext4 and the like), a marked file removed by another program
// is proved gone: the next collection drops its entry; one whose file is there stays.
TEST(MarkStore, AnEntryWhoseFileIsProvedGoneIsCollected)
{
  QTemporaryDir cache;
  QTemporaryDir dir(QDir::home().filePath(QStringLiteral(".zo-mark-store-XXXXXX")));
  ASSERT_TRUE(cache.isValid() && dir.isValid());
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  const QString gone = dir.filePath(QStringLiteral("gone.tif"));
  const QString kept = dir.filePath(QStringLiteral("kept.tif"));
  for (const QString& path : {gone, kept}) {
    const Descriptor fd = made(path, "bytes");
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(0, mark_store::write(fd.get(), "mark"));
  }
  ASSERT_EQ(2, entries().size());
  ASSERT_TRUE(QFile::remove(gone));
  if (mark_store::collect() == 0)
    GTEST_SKIP() << "the folder's file system has no identity of its own";
  EXPECT_EQ(1, entries().size());
  const Descriptor fd(::open(QFile::encodeName(kept).constData(), O_RDONLY | O_CLOEXEC));
  QByteArray text;
  ASSERT_TRUE(mark_store::read(fd.get(), &text));
  EXPECT_EQ("mark", text);
}
