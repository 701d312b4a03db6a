// Saves that fail, and the room a save needs, on real file systems: a folder of the disk, a
// small tmpfs mounted for the test and FAT and exFAT cards through FUSE. A save that fails once
// it began writing into the photo leaves it with its old bytes (put back where they changed,
// also where a driver changed bytes the save never wrote; nothing written where they are
// there); what it kept goes. A save that fits with less room fits with more.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "app_test_support.h"
#include "file_io.h"
#include "file_replace.h"
#include "fuse_card.h"
#include "own_folder.h"

namespace {

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `bytes` as a new file: false when the file system takes them not all.
bool writeNew(const QString& path, const QByteArray& bytes)
{
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool whole = file_io::writeAt(fd, bytes.constData(), bytes.size(), 0) && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole) ::unlink(QFile::encodeName(path).constData());
  return whole;
}

QByteArray contents(char fill, qint64 size)
{
  QByteArray bytes(qsizetype(size), fill);
  for (qsizetype i = 0; i < bytes.size(); i += 4093) bytes[i] = char(i / 4093);
  return bytes;
}

// A tmpfs of `bytes` mounted for the test (root may mount one); unmounted with the object.
class SmallDisk {
 public:
  explicit SmallDisk(qint64 bytes)
  {
    if (!dir_.isValid()) return;
    const QByteArray where = QFile::encodeName(dir_.path());
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0) {
      why_ = QStringLiteral("cannot mount a tmpfs here (%1; root can)")
                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    mount_ = dir_.path();
  }
  ~SmallDisk()
  {
    if (!mount_.isEmpty()) ::umount2(QFile::encodeName(mount_).constData(), MNT_DETACH);
  }
  const QString& mountPoint() const { return mount_; }
  const QString& skipWhy() const { return why_; }

 private:
  QTemporaryDir dir_;
  QString mount_;
  QString why_;
};

// Fills the file system of `folder` (only ever a tmpfs or a FUSE card mounted for the test, never
// the machine's own disk) so that about `room` bytes stay free: files written until one finds no
// room, in ever smaller sizes, then as many of the largest removed as give at least `room`, and
// one file written of what they gave beyond it. The files go into `folder`/fill.
void fillLeaving(const QString& folder, qint64 room)
{
  struct statfs fs {};
  ASSERT_EQ(0, ::statfs(QFile::encodeName(folder).constData(), &fs));
  ASSERT_TRUE(fs.f_type == TMPFS_MAGIC || fs.f_type == 0x65735546)
      << "not filling a file system that was not mounted for the test";
  const QString fill = folder + QStringLiteral("/fill");
  ASSERT_TRUE(QDir().mkpath(fill));
  int count = 0;
  QStringList largest;
  for (const qint64 size : {qint64(1) << 20, qint64(64) << 10, qint64(4) << 10}) {
    const QByteArray block(qsizetype(size), 'f');
    for (;;) {
      const QString name = fill + QStringLiteral("/f%1").arg(count++);
      if (!writeNew(name, block)) break;
      if (size == qint64(1) << 20) largest.append(name);
    }
  }
  qint64 freed = 0;
  while (freed < room && !largest.isEmpty()) {
    ASSERT_TRUE(QFile::remove(largest.takeLast()));
    freed += qint64(1) << 20;
  }
  ASSERT_GE(freed, room) << "the file system is too small for the room asked";
  if (freed > room) {
    ASSERT_TRUE(writeNew(fill + QStringLiteral("/rest"), QByteArray(qsizetype(freed - room), 'r')));
  }
}

// Everything but the fill, beside the photo.
QStringList namesBeside(const QString& folder)
{
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  names.sort();
  return names;
}

// The copies a save left in the cache folder for the photo.
QStringList cachedCopies()
{
  return QDir(QFile::decodeName(own_folder::cachePath()))
      .entryList(QDir::Files | QDir::Hidden)
      .filter(QStringLiteral("p.tif"));
}

// The places a save is tried: the folder holds the photo `p.tif`; with `link`, a second name
// `link.tif` makes the save write into the photo itself.
struct Place {
  const char* name;
  QString folder;
  bool link;
  bool canFill;
  bool card = false;  // a card through FUSE
};

// Runs `use` on a folder of the disk, a small tmpfs (the photo linked twice on each) and FAT and
// exFAT cards; answers why a place was skipped.
QString onEachPlace(qint64 tmpfsSize, int cardMegabytes,
                    const std::function<void(const Place&)>& use)
{
  QString skipped;
  {
    QTemporaryDir disk;
    if (disk.isValid()) use({"a folder of the disk", disk.path(), true, false});
  }
  {
    SmallDisk tmpfs(tmpfsSize);
    if (tmpfs.mountPoint().isEmpty()) {
      skipped += QStringLiteral("tmpfs: %1. ").arg(tmpfs.skipWhy());
    } else {
      use({"a small tmpfs", tmpfs.mountPoint(), true, true});
    }
  }
  for (const FuseCard::Kind kind : {FuseCard::Kind::kFat, FuseCard::Kind::kExfat}) {
    FuseCard card(kind, cardMegabytes);
    if (card.mountPoint().isEmpty()) {
      skipped += QStringLiteral("%1: %2. ").arg(QLatin1String(card.name()), card.skipWhy());
      continue;
    }
    use({card.name(), card.mountPoint(), false, true, true});
  }
  return skipped;
}

// Puts the photo (and its second name) into an emptied place.
void putPhoto(const Place& place, const QByteArray& bytes)
{
  QDir(place.folder + QStringLiteral("/fill")).removeRecursively();
  for (const QString& name : namesBeside(place.folder)) QFile::remove(place.folder + "/" + name);
  ASSERT_TRUE(writeNew(place.folder + QStringLiteral("/p.tif"), bytes));
  if (place.link) {
    ASSERT_EQ(0, ::link(QFile::encodeName(place.folder + QStringLiteral("/p.tif")).constData(),
                        QFile::encodeName(place.folder + QStringLiteral("/link.tif")).constData()));
  }
}

QStringList photoNames(const Place& place)
{
  return place.link ? QStringList{QStringLiteral("link.tif"), QStringLiteral("p.tif")}
                    : QStringList{QStringLiteral("p.tif")};
}

// What the write hook does in a case, and what it saw.
QString gPhoto;
qint64 gOldSize = 0;
int gPutBackWrites = 0;
int gNewWrites = 0;
int (*gCaseFault)(std::int64_t offset) = nullptr;

int countingFault(std::int64_t offset, bool puttingBack)
{
  if (puttingBack) {
    ++gPutBackWrites;
    return 0;
  }
  ++gNewWrites;
  return gCaseFault ? gCaseFault(offset) : 0;
}

// A driver that zeroes bytes of the photo the save did not write as a write fails: what fusefat
// did to the rest of a page when a write from the photo's last byte found no room (the last
// 1,727 bytes of the old contents and what followed).
void zeroTheEnd()
{
  const int fd = ::open(QFile::encodeName(gPhoto).constData(), O_WRONLY);
  if (fd < 0) return;
  const QByteArray zeros(2015, '\0');
  (void)!::pwrite(fd, zeros.constData(), size_t(zeros.size()), off_t(gOldSize - 1727));
  ::fsync(fd);
  ::close(fd);
}

// A save that fails anywhere once it may have written into the photo leaves the photo with its
// old bytes, says so, and leaves nothing behind: a write refused part way (the new contents'
// first block written) and a driver's error that zeroed bytes the save never wrote are put back,
// block by block where they differ; a first write refused, or no room for what the photo grows
// by, leave the old bytes where they are, and nothing is written into the photo to put them back
// (also on a FAT card, whose driver zeroes what a page held before a write that starts inside
// it: the photo grows from the start of its last page).
// On a card the photo has one name: there the save writes it in place after all where the new
// file it wrote cannot take its name, and fails before writing into it where that file finds no
// room.
TEST(FailedSave, AFailedSaveLeavesThePhotoWithItsOldBytes)
{
  const QByteArray old = contents('o', 3000000);
  const QByteArray fresh = contents('n', 3750000);
  struct Case {
    const char* name;
    int (*fault)(std::int64_t offset);
    qint64 room;  // -1: the place as it is
    bool putBack;
  };
  const Case cases[] = {
      {"a write refused part way",
       [](std::int64_t offset) { return offset >= file_io::kBlock ? EIO : 0; }, -1, true},
      {"a driver's error that zeroed bytes the save did not write",
       [](std::int64_t offset) {
         if (offset != 0) return 0;
         zeroTheEnd();
         return EIO;
       },
       -1, true},
      {"the first write refused", [](std::int64_t) { return EPERM; }, -1, false},
      {"no room for what the photo grows by", nullptr, (fresh.size() - old.size()) / 2, false},
  };
  const QString skipped = onEachPlace(12 << 20, 32, [&](const Place& place) {
    SCOPED_TRACE(place.name);
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString path = place.folder + QStringLiteral("/p.tif");
    for (const Case& c : cases) {
      if (c.room >= 0 && !place.canFill) continue;
      SCOPED_TRACE(c.name);
      putPhoto(place, old);
      if (c.room >= 0) fillLeaving(place.folder, c.room);
      gPhoto = path;
      gOldSize = old.size();
      gPutBackWrites = gNewWrites = 0;
      gCaseFault = c.fault;
      gZoInPlaceWriteFault = countingFault;
      QString error;
      const bool saved = zoWriteFileSafely(fresh, path, &error);
      gZoInPlaceWriteFault = nullptr;
      gCaseFault = nullptr;
      if (c.fault && gNewWrites == 0) {
        // The new file took the photo's name: nothing was written in place to fail.
        EXPECT_TRUE(saved) << error.toStdString();
        EXPECT_FALSE(place.link);
        std::fprintf(stderr, "on %s the save swapped a new file in\n", place.name);
        continue;
      }
      EXPECT_FALSE(saved);
      EXPECT_EQ(old, readAll(path));
      EXPECT_TRUE(error.startsWith(QStringLiteral("cannot write"))) << error.toStdString();
      EXPECT_TRUE(error.endsWith(QStringLiteral("The file is unchanged."))) << error.toStdString();
      EXPECT_EQ(c.putBack, error.contains(QStringLiteral("its old contents were put back")))
          << error.toStdString();
      if (c.putBack) {
        EXPECT_GE(gPutBackWrites, 1);
      } else {
        EXPECT_EQ(0, gPutBackWrites);
      }
      EXPECT_EQ(photoNames(place), namesBeside(place.folder));
      EXPECT_EQ(QStringList(), cachedCopies());
    }
  });
  if (!skipped.isEmpty()) std::fprintf(stderr, "skipped: %s\n", qPrintable(skipped));
}

// The room a save finds, from less than the photo grows by to three times the photo: each save
// that fits with some room fits with more, and all but the first saves. A second name makes the
// save write into the photo on the disk: the copy of its old contents, the new contents kept
// whole beside them and what the photo grows by then share the room, the copy and the
// write-ahead file going to the cache folder where there is none for them beside the photo. On
// a card the new file must fit beside the photo.
TEST(FailedSave, ASaveThatFitsWithLessRoomFitsWithMore)
{
  const QByteArray old = contents('o', 3000000);
  const QByteArray fresh = contents('n', 3750000);
  const double rooms[] = {0.1, 0.3, 0.5,  0.8, 1.0, 1.1, 1.2,  1.3, 1.5, 1.8, 2.0,
                          2.2, 2.3, 2.36, 2.4, 2.5, 2.6, 2.64, 2.7, 2.8, 3.0};
  const QString skipped = onEachPlace(16 << 20, 32, [&](const Place& place) {
    if (!place.canFill) return;
    SCOPED_TRACE(place.name);
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString path = place.folder + QStringLiteral("/p.tif");
    std::optional<double> firstSaved;
    QString told;
    for (const double room : rooms) {
      // On a card the new file written beside the photo must fit first.
      if (!place.link && room < 1.3 && room > 0.1) continue;
      SCOPED_TRACE(room);
      putPhoto(place, old);
      fillLeaving(place.folder, qint64(room * double(old.size())));
      QString error;
      const bool saved = zoWriteFileSafely(fresh, path, &error);
      told += QStringLiteral("%1: %2\n").arg(room).arg(saved ? QStringLiteral("saved") : error);
      EXPECT_EQ(saved ? fresh : old, readAll(path));
      if (place.link) {
        EXPECT_EQ(saved ? fresh : old, readAll(place.folder + "/link.tif"));
      }
      EXPECT_EQ(photoNames(place), namesBeside(place.folder));
      EXPECT_EQ(QStringList(), cachedCopies());
      if (saved && !firstSaved) firstSaved = room;
      // Less room saved: this must too.
      EXPECT_TRUE(saved || !firstSaved) << told.toStdString();
      EXPECT_EQ(room > 0.1, saved) << told.toStdString();
    }
  });
  if (!skipped.isEmpty()) std::fprintf(stderr, "skipped: %s\n", qPrintable(skipped));
}

// At the last look before the first byte is written, another program renames the photo and,
// heedless of the lock, may write into it.
QString gMovedTo;
bool gWriteInto = false;

void renameAndWrite(ZoSaveStep step)
{
  if (step != ZoSaveStep::kCopyKept) return;
  ASSERT_EQ(
      0, ::rename(QFile::encodeName(gPhoto).constData(), QFile::encodeName(gMovedTo).constData()));
  if (!gWriteInto) return;
  const int fd = ::open(QFile::encodeName(gMovedTo).constData(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, ::pwrite(fd, "\xA5\x5A\xA5\x5A", 4, 300));
  ::close(fd);
}

// A save stopped at the last look before it writes (another program renamed the photo, and
// maybe wrote into it heedless of the lock): where the photo still holds its old bytes the copy
// goes and nothing is written; where it does not, nothing is written either (the other
// program's bytes stay), and the copy of the old bytes stays, named.
TEST(FailedSave, AStoppedSaveNeverWritesOverAnotherProgramsBytes)
{
  const QByteArray old = contents('o', 300000);
  const QByteArray fresh = contents('n', 310000);
  QByteArray theirs = old;
  theirs.replace(300, 4, QByteArray("\xA5\x5A\xA5\x5A", 4));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QTemporaryDir cache;
  ASSERT_TRUE(cache.isValid());
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  const Place place{"a folder of the disk", dir.path(), true, false};
  for (const bool writeInto : {false, true}) {
    SCOPED_TRACE(writeInto ? "renamed and written into" : "renamed");
    putPhoto(place, old);
    gPhoto = dir.filePath(QStringLiteral("p.tif"));
    gMovedTo = dir.filePath(QStringLiteral("moved.tif"));
    QFile::remove(gMovedTo);
    gWriteInto = writeInto;
    gZoSaveStep = renameAndWrite;
    QString error;
    const bool saved = zoWriteFileSafely(fresh, gPhoto, &error);
    gZoSaveStep = nullptr;
    EXPECT_FALSE(saved);
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("the file has been removed or renamed since it was opened. Nothing was "
                       "written")))
        << error.toStdString();
    EXPECT_EQ(writeInto ? theirs : old, readAll(gMovedTo));
    EXPECT_EQ(writeInto ? theirs : old, readAll(dir.filePath(QStringLiteral("link.tif"))));
    const QStringList copies = namesBeside(dir.path()).filter(QStringLiteral("-backup-"));
    if (writeInto) {
      ASSERT_EQ(1, copies.size()) << error.toStdString();
      const QString copy = dir.filePath(copies[0]);
      EXPECT_TRUE(
          error.contains(QStringLiteral("no longer holds what it held when the save "
                                        "began")))
          << error.toStdString();
      EXPECT_TRUE(error.endsWith(QStringLiteral("kept in ") + copy + '.')) << error.toStdString();
      EXPECT_EQ(old, readAll(copy));
      QFile::remove(copy);
    } else {
      EXPECT_EQ(QStringLiteral("the file has been removed or renamed since it was opened. Nothing "
                               "was written."),
                error);
    }
    EXPECT_EQ((QStringList{QStringLiteral("link.tif"), QStringLiteral("moved.tif")}),
              namesBeside(dir.path()));
    EXPECT_EQ(QStringList(), cachedCopies());
  }
}

}  // namespace

// A save written in place reads its new contents back only where the file system's driver may
// keep other bytes than it was given (a card through FUSE): on the kernel's own file systems
// that read would answer from the pages the write just filled, and only cost a read of the
// photo.
TEST(FailedSave, WrittenBytesAreReadBackOnlyWhereADriverMayKeepOthers)
{
  const QString skipped = onEachPlace(8 << 20, 32, [](const Place& place) {
    SCOPED_TRACE(place.name);
    putPhoto(place, contents('o', 1 << 16));
    const QByteArray path = QFile::encodeName(place.folder + QStringLiteral("/p.tif"));
    const file_io::Descriptor photo(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(photo.valid());
    EXPECT_EQ(place.card, file_io::writesNeedReadingBack(photo.get()));
  });
  if (!skipped.isEmpty()) std::printf("skipped: %s\n", qPrintable(skipped));
}
