// The replacement of a file's contents alone: the in-place path failing part way (through the
// test hook on its writes), new files and symbolic links, a name swapped during the save, saves
// killed at each of their points and what the next open finds of them, and the debris a killed
// save leaves. The cases of a file's attributes (links, owner, attributes, read-only folders,
// full disks) run through the real window in run_modes_test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "file_io.h"
#include "app_test_support.h"
#include "file_replace.h"
#include "interrupted_save.h"
#include "fuse_card.h"
#include "lock_holder_process.h"
#include "lock_wait.h"
#include "other_user.h"
#include "own_folder.h"
#include "save_mark.h"
#include "settled_copies.h"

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
       [](std::int64_t offset, bool back) { return back || offset > 0 ? EIO : 0; }, false},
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
      // The copy is kept beside the file and named in the message; the new contents stay
      // whole beside it, which prove what the file holds now a write cut short.
      ASSERT_EQ(4, left.size()) << left.join(' ').toStdString();
      const QString copy = dir.filePath(left.filter(QStringLiteral("-backup-")).value(0));
      const QString ahead = dir.filePath(left.filter(QStringLiteral("-ahead-")).value(0));
      EXPECT_TRUE(error.contains(QStringLiteral("kept in ") + copy)) << error.toStdString();
      EXPECT_EQ(old, readAll(copy));
      EXPECT_EQ(fresh, readAll(ahead));
      QFile::remove(copy);
      QFile::remove(ahead);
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

// The file's state check: the state the caller expects lets the save through and is updated to
// the file the save left; a rewrite that keeps the size and puts the modification time back,
// and a removed file, stop it before anything is written.
TEST(FileReplace, TheExpectedStateLetsOnlyThatFileBeWritten)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QByteArray ours = contents('o', 5000);
  const QByteArray theirs = contents('t', 5000);
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    const char* why;  // empty: saved
  };
  const Case cases[] = {
      {"nothing happened", [] {}, ""},
      {"rewritten, size and modification time as they were",
       [&] {
         struct stat before {};
         ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &before));
         // The change time moves only once the clock has passed the one the file has.
         timespec now{};
         do {
           std::this_thread::yield();
           ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
         } while (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec <= before.st_ctim.tv_nsec);
         writeAll(path, theirs);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(0, ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0));
       },
       "the file has been changed by another program since it was opened. Nothing was written."},
      {"removed", [&] { ASSERT_TRUE(QFile::remove(path)); },
       "the file has been removed or renamed since it was opened. Nothing was written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    writeAll(path, ours);
    ZoFileState state = zoFileState(path);
    const ZoFileState loaded = state;
    c.meanwhile();
    const QByteArray before = readAll(path);
    QString error;
    const bool saved = zoWriteFileSafely("new", path, &error, &state);
    if (*c.why == '\0') {
      ASSERT_TRUE(saved) << error.toStdString();
      EXPECT_EQ("new", readAll(path));
      EXPECT_EQ(zoFileState(path), state) << "the state describes the file the save left";
    } else {
      EXPECT_FALSE(saved);
      EXPECT_EQ(QString::fromLatin1(c.why), error);
      EXPECT_EQ(before, readAll(path));
      EXPECT_EQ(loaded, state) << "nothing was written, so the state is the one given";
    }
  }
}

// The bytes the caller saw: a file whose bytes are no longer those of the state's digest is
// refused by the save itself, once it holds the lock, even where the file system shows the same
// size and times (a FAT card through FUSE keeps them for a write in place), and leaves nothing
// beside it (also where the new file was being written while the check read); a saved file's
// state carries the digest of what the save wrote, so the next save with it goes through, in
// place (a second name) and by a swap alike.
TEST(FileReplace, TheBytesTheCallerSawAreCheckedUnderTheLock)
{
  const QByteArray ours = contents('o', 70000);
  QByteArray theirs = ours;
  theirs.replace(300, 4, QByteArray("\xA5\x5A\xA5\x5A", 4));
  const QByteArray changed =
      "the file has been changed by another program since it was opened. Nothing was written.";

  struct Folder {
    QString path;
    bool card;
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FuseCard card(FuseCard::Kind::kFat);
  std::vector<Folder> folders = {{dir.path(), false}};
  if (!card.mountPoint().isEmpty()) folders.push_back({card.mountPoint(), true});

  for (const Folder& folder : folders) {
    for (const bool secondName : {false, true}) {
      SCOPED_TRACE(folder.path.toStdString() + (secondName ? ", in place" : ", swapped"));
      const QString path = folder.path + QStringLiteral("/photo.tif");
      const QString link = folder.path + QStringLiteral("/link.tif");
      QFile::remove(path);
      QFile::remove(link);
      // A card takes no second name; its saves are written in place all the same.
      if (secondName && folder.card) continue;
      writeAll(path, ours);
      if (secondName) {
        ASSERT_EQ(0,
                  ::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()));
      }

      // Another program changes four bytes after the caller read the file.
      ZoFileState state = zoFileState(path);
      state.digest = file_io::digestOf(ours);
      if (folder.card) {
        // In place, as a tagger writes: the card shows the same size and times.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(4, ::pwrite(fd, theirs.constData() + 300, 4, 300));
        ::close(fd);
        if (zoFileState(path) != state) continue;  // this card's driver shows the change
      } else {
        // The same state over other bytes, as such a card shows it.
        writeAll(path, theirs);
        state = zoFileState(path);
        state.digest = file_io::digestOf(ours);
      }
      const QByteArray held = readAll(path);
      const QStringList names =
          QDir(folder.path).entryList(QDir::Files | QDir::Hidden | QDir::System);
      QString error;
      EXPECT_FALSE(zoWriteFileSafely("new", path, &error, &state));
      EXPECT_EQ(QString::fromLatin1(changed), error);
      EXPECT_EQ(held, readAll(path));
      EXPECT_EQ(names, QDir(folder.path).entryList(QDir::Files | QDir::Hidden | QDir::System))
          << "a refused save leaves nothing beside the file";

      // Read afresh, the file is saved, and its state then tells the new bytes.
      state = zoFileState(path);
      state.digest = file_io::digestOf(held);
      ASSERT_TRUE(zoWriteFileSafely("new", path, &error, &state)) << error.toStdString();
      EXPECT_EQ(file_io::digestOf("new"), state.digest);
      ASSERT_TRUE(zoWriteFileSafely("newer", path, &error, &state)) << error.toStdString();
      EXPECT_EQ("newer", readAll(path));
      EXPECT_EQ(file_io::digestOf("newer"), state.digest);
    }
  }
}

// The paths of a save swapped for a symbolic link (or another file) while the save runs.
QString gSwapName;
QString gSwapTarget;
bool gSwapAsLink = true;
ZoSaveStep gSwapStep = ZoSaveStep::kStarted;

void swapTheName(ZoSaveStep step)
{
  if (step != gSwapStep) return;
  // Another user of the folder puts a new entry over the name in one rename.
  const QString staged = gSwapName + QStringLiteral(".staged");
  if (gSwapAsLink) {
    ASSERT_EQ(0, ::symlink(QFile::encodeName(gSwapTarget).constData(),
                           QFile::encodeName(staged).constData()));
  } else {
    ASSERT_EQ(0, ::link(QFile::encodeName(gSwapTarget).constData(),
                        QFile::encodeName(staged).constData()));
  }
  ASSERT_EQ(
      0, ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(gSwapName).constData()));
}

// A name swapped after the change check, before or during the save, never makes the save write
// into the file the name then leads to: the save fails, says why, and writes nothing.
TEST(FileReplace, ANameSwappedDuringTheSaveIsNotWrittenThrough)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString other = dir.filePath(QStringLiteral("link.tif"));
  const QString victim = dir.filePath(QStringLiteral("mine.txt"));
  const QByteArray old = contents('o', (2 << 20) + 5);
  const QByteArray mine = "the other user's own file";
  struct Case {
    const char* name;
    bool twoNames;  // written in place
    ZoSaveStep step;
    bool asLink;
  };
  const Case cases[] = {
      {"one name, before it is opened", false, ZoSaveStep::kStarted, true},
      {"one name, once it is opened", false, ZoSaveStep::kOpened, true},
      {"one name, with the new file ready to take the name", false, ZoSaveStep::kTemporaryNamed,
       true},
      {"one name, another file put there once it is opened", false, ZoSaveStep::kOpened, false},
      {"two names, before it is opened", true, ZoSaveStep::kStarted, true},
      {"two names, with the copy kept, before the first byte", true, ZoSaveStep::kCopyKept, true},
  };
  gZoSaveStep = swapTheName;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& name :
         QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
      QFile::remove(dir.filePath(name));
    writeAll(path, old);
    writeAll(victim, mine);
    if (c.twoNames) {
      ASSERT_EQ(0,
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()));
    }
    struct stat victimBefore {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(victim).constData(), &victimBefore));
    ZoFileState state = zoFileState(path);
    const ZoFileState loaded = state;
    gSwapName = path;
    gSwapTarget = victim;
    gSwapAsLink = c.asLink;
    gSwapStep = c.step;
    QString error;
    EXPECT_FALSE(zoWriteFileSafely(contents('n', 3 << 20), path, &error, &state));
    EXPECT_TRUE(error.startsWith(c.asLink ? QStringLiteral("a symbolic link has been put in")
                                          : QStringLiteral("the file has been replaced by")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("Nothing was written."))) << error.toStdString();
    EXPECT_EQ(loaded, state);
    struct stat victimAfter {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(victim).constData(), &victimAfter));
    EXPECT_EQ(mine, readAll(victim));
    EXPECT_EQ(victimBefore.st_ino, victimAfter.st_ino);
    EXPECT_EQ(victimBefore.st_mtim.tv_nsec, victimAfter.st_mtim.tv_nsec);
    EXPECT_EQ(c.asLink, QFileInfo(path).isSymLink()) << "the swapped-in entry keeps the name";
    if (c.twoNames) {
      EXPECT_EQ(old, readAll(other));
    }
    QStringList left{QStringLiteral("mine.txt"), QStringLiteral("photo.tif")};
    if (c.twoNames) left.insert(0, QStringLiteral("link.tif"));
    EXPECT_EQ(left, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        << "no temporary file and no copy remain";
  }
  gZoSaveStep = nullptr;
}

// Where a save in a child process is stopped: at one of its named points, or before the block
// of the in-place write at an offset.
std::optional<ZoSaveStep> gKillStep;
std::int64_t gKillOffset = -1;

void killAtStep(ZoSaveStep step)
{
  if (gKillStep == step) ::raise(SIGKILL);
}

int killBeforeBlock(std::int64_t offset, bool puttingBack)
{
  if (!puttingBack && offset == gKillOffset) ::raise(SIGKILL);
  return 0;
}

// Refuses the marks of files in gRefusedFolder, as a file system without user attributes would.
QByteArray gRefusedFolder;

int refuseMarksThere(int fd)
{
  char path[4096] = {};
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t got = ::readlink(self.constData(), path, sizeof path - 1);
  return got > 0 && QByteArray(path, got).startsWith(gRefusedFolder + "/") ? ENOTSUP : 0;
}

// Saves `bytes` into `path` in a child process stopped with SIGKILL where gKillStep or
// gKillOffset say; answers whether it was stopped there (rather than ending by itself).
bool killedWhileSaving(const QByteArray& bytes, const QString& path)
{
  const pid_t child = ::fork();
  if (child == 0) {
    if (!gRefusedFolder.isEmpty()) {
      // Such a file system keeps no user attributes and makes no unnamed files.
      save_mark::gZoMarkFault = refuseMarksThere;
      file_io::gZoNoUnnamedFiles = true;
    }
    gZoSaveStep = killAtStep;
    gZoInPlaceWriteFault = killBeforeBlock;
    zoWriteFileSafely(bytes, path);
    ::_exit(3);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Removes the marks of the copies in `folder`, as a program that strips attributes would.
void dropMarks(const QString& folder)
{
  for (const QString& name :
       QDir(folder).entryList({QStringLiteral("*-backup-*")}, QDir::Files | QDir::Hidden))
    ::removexattr(QFile::encodeName(QDir(folder).filePath(name)).constData(),
                  "user.quarnpellix4.save");
}

// The names of the hidden temporary files in `folder`.
QStringList temporaries(const QString& folder)
{
  return QDir(folder).entryList({QStringLiteral(".*quarnpellix4-temp-*")},
                                QDir::Files | QDir::Hidden);
}

// A save killed at any point leaves the photo whole (old or new) or leaves a copy that the next
// open finds and that puts the old contents back; never a mixed photo unannounced. What a save
// killed around its swap leaves goes at the next open, which leaves nothing but the photo's
// names. Where the photo's folder keeps no marks, the copy goes to the cache folder and is
// found there; a copy whose mark was stripped is no longer proved a save's own and stays.
TEST(FileReplace, ASaveKilledAnywhereLeavesThePhotoWholeOrOffersItBack)
{
  QTemporaryDir dir;
  QTemporaryDir cache;
  ASSERT_TRUE(dir.isValid() && cache.isValid());
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString other = dir.filePath(QStringLiteral("link.tif"));
  const QByteArray old = contents('o', 3 << 20);
  const QByteArray fresh = contents('n', (3 << 20) + 777);
  enum class Left { kOld, kNew, kMixed };
  enum class Marks { kKept, kRefusedBeside, kStripped };
  using State = ZoInterruptedSave::State;
  struct Case {
    const char* name;
    bool twoNames;  // written in place
    std::optional<ZoSaveStep> step;
    std::int64_t blockOffset;  // -1: none
    Marks marks;
    Left left;
    std::optional<State> offered;  // the copy the next open finds
    bool debris;                   // a hidden temporary file remains until the next open
  };
  const Case cases[] = {
      {"one name: before anything",
       false,
       ZoSaveStep::kStarted,
       -1,
       Marks::kKept,
       Left::kOld,
       {},
       false},
      {"one name: opened", false, ZoSaveStep::kOpened, -1, Marks::kKept, Left::kOld, {}, false},
      {"one name: new contents written",
       false,
       ZoSaveStep::kTemporaryWritten,
       -1,
       Marks::kKept,
       Left::kOld,
       {},
       false},
      {"one name: between naming the new file and the rename",
       false,
       ZoSaveStep::kTemporaryNamed,
       -1,
       Marks::kKept,
       Left::kOld,
       {},
       true},
      {"one name: renamed, the old file not yet removed",
       false,
       ZoSaveStep::kReplaced,
       -1,
       Marks::kKept,
       Left::kNew,
       {},
       true},
      {"one name: between naming the new file and the rename, no marks beside the photo",
       false,
       ZoSaveStep::kTemporaryNamed,
       -1,
       Marks::kRefusedBeside,
       Left::kOld,
       {},
       true},
      {"one name: renamed, the old file not yet removed, no marks beside the photo",
       false,
       ZoSaveStep::kReplaced,
       -1,
       Marks::kRefusedBeside,
       Left::kNew,
       {},
       true},
      {"two names: opened", true, ZoSaveStep::kOpened, -1, Marks::kKept, Left::kOld, {}, false},
      {"two names: copy kept", true, ZoSaveStep::kCopyKept, -1, Marks::kKept, Left::kOld,
       State::kUnchanged, false},
      {"two names: after the first block",
       true,
       {},
       1 << 20,
       Marks::kKept,
       Left::kMixed,
       State::kIncomplete,
       false},
      {"two names: after two blocks",
       true,
       {},
       2 << 20,
       Marks::kKept,
       Left::kMixed,
       State::kIncomplete,
       false},
      {"two names: after three blocks, the last one still to write",
       true,
       {},
       3 << 20,
       Marks::kKept,
       Left::kMixed,
       State::kIncomplete,
       false},
      {"two names: after the first block, no marks beside the photo",
       true,
       {},
       1 << 20,
       Marks::kRefusedBeside,
       Left::kMixed,
       State::kIncomplete,
       false},
      {"two names: written, copy not yet removed", true, ZoSaveStep::kWritten, -1, Marks::kKept,
       Left::kNew, State::kCompleted, false},
      {"two names: written, no marks beside the photo", true, ZoSaveStep::kWritten, -1,
       Marks::kRefusedBeside, Left::kNew, State::kCompleted, false},
      {"two names: after the first block, the mark stripped",
       true,
       {},
       1 << 20,
       Marks::kStripped,
       Left::kMixed,
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& folder : {dir.path(), cache.path()}) {
      for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(QDir(folder).filePath(name));
    }
    writeAll(path, old);
    if (c.twoNames) {
      ASSERT_EQ(0,
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()));
    }
    struct stat before {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &before));
    gKillStep = c.step;
    gKillOffset = c.blockOffset;
    gRefusedFolder = c.marks == Marks::kRefusedBeside ? QFile::encodeName(dir.path()) : "";
    ASSERT_TRUE(killedWhileSaving(fresh, path)) << "the save ended before the chosen point";
    if (c.marks == Marks::kStripped) dropMarks(dir.path());

    const QByteArray now = readAll(path);
    const Left left = now == old ? Left::kOld : now == fresh ? Left::kNew : Left::kMixed;
    EXPECT_EQ(int(c.left), int(left));
    EXPECT_EQ(c.debris, !temporaries(dir.path()).isEmpty())
        << temporaries(dir.path()).join(' ').toStdString();

    // The next open: what was left around the swap goes, and the photo keeps no mark.
    const QStringList told = zoSettleLeftoverFiles(path);
    // A write-ahead file goes too where the photo holds its old or its new contents.
    QStringList settled;
    for (const QString& line : told) {
      if (!line.contains(QStringLiteral("-ahead-"))) settled.append(line);
    }
    EXPECT_EQ(c.debris ? 1 : 0, settled.size()) << told.join('\n').toStdString();
    for (const QString& folder : {dir.path(), cache.path()}) {
      if (left == Left::kMixed) break;
      EXPECT_TRUE(
          QDir(folder).entryList({QStringLiteral("*-ahead-*")}, QDir::Files | QDir::Hidden).isEmpty())
          << folder.toStdString();
    }
    if (c.debris) {
      EXPECT_TRUE(settled.value(0).endsWith(QStringLiteral("was removed.")))
          << settled.join('\n').toStdString();
    }
    EXPECT_TRUE(temporaries(dir.path()).isEmpty());
    EXPECT_EQ(now, readAll(path));
    EXPECT_GT(
        0, ::getxattr(QFile::encodeName(path).constData(), "user.quarnpellix4.save", nullptr, 0));
    QStringList leftAlone;
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path, &leftAlone);
    if (!c.offered) {
      EXPECT_TRUE(found.isEmpty());
      EXPECT_EQ(c.marks == Marks::kStripped ? 1 : 0, leftAlone.size())
          << leftAlone.join('\n').toStdString();
    } else {
      ASSERT_EQ(1, found.size());
      EXPECT_TRUE(leftAlone.isEmpty()) << leftAlone.join('\n').toStdString();
      EXPECT_EQ(int(*c.offered), int(found[0].state));
      EXPECT_TRUE(QFileInfo(found[0].copyPath)
                      .fileName()
                      .startsWith(QStringLiteral(".photo.tif.quarnpellix4-backup-")));
      if (c.marks == Marks::kRefusedBeside) {
        EXPECT_TRUE(found[0].copyPath.startsWith(cache.path() + "/"))
            << found[0].copyPath.toStdString();
      } else {
        EXPECT_EQ(dir.path(), QFileInfo(found[0].copyPath).absolutePath());
      }
      QString error;
      if (found[0].state == State::kIncomplete) {
        ZoPutBack done;
        ASSERT_TRUE(zoRestoreInterruptedSave(path, found[0], &error, &done)) << error.toStdString();
        EXPECT_EQ(old, readAll(path));
        EXPECT_EQ(old, readAll(other));
        struct stat after {};
        ASSERT_EQ(0, ::stat(QFile::encodeName(path).constData(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(2u, after.st_nlink);
        // What the photo held, only what the cut write left, is not kept.
        EXPECT_TRUE(done.copyStays.isEmpty()) << done.copyStays.toStdString();
        EXPECT_TRUE(done.keptHalfWritten);
        EXPECT_TRUE(done.keptPath.isEmpty()) << done.keptPath.toStdString();
      } else {
        ASSERT_TRUE(zoDiscardInterruptedSave(found[0], &error)) << error.toStdString();
        EXPECT_EQ(now, readAll(path));
      }
      EXPECT_TRUE(zoFindInterruptedSaves(path).isEmpty());
    }
    if (c.marks == Marks::kStripped) {
      for (const QString& name :
           QDir(dir.path()).entryList({QStringLiteral("*-backup-*")}, QDir::Files | QDir::Hidden))
        EXPECT_EQ(old, readAll(dir.filePath(name))) << "the unproved copy stays as it was";
      dropMarks(dir.path());
      for (const QString& name :
           QDir(dir.path()).entryList({QStringLiteral("*-backup-*")}, QDir::Files | QDir::Hidden))
        QFile::remove(dir.filePath(name));
    }

    // The next save leaves the photo's names alone.
    QString error;
    ASSERT_TRUE(zoWriteFileSafely(fresh.left(4000), path, &error)) << error.toStdString();
    EXPECT_EQ(fresh.left(4000), readAll(path));
    QStringList names{QStringLiteral("photo.tif")};
    if (c.twoNames) names.prepend(QStringLiteral("link.tif"));
    EXPECT_EQ(names, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
  }
  gRefusedFolder.clear();
}

// Files named like a save's temporary files that no save of this photo can be proved to have
// made stay as they are at its next save: unmarked ones (the user's own, of earlier versions'
// names), links, hard links to the user's files or to the photo itself, one in use, another
// user's. Their bytes and link counts, and the victim's, are unchanged.
TEST(FileReplace, TheNextSaveRemovesNothingItCannotProveItsOwn)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString victim = dir.filePath(QStringLiteral("mine.txt"));
  writeAll(path, "old");
  writeAll(victim, "mine");
  const QString plain = QStringLiteral(".photo.tif.quarnpellix4-temp-abcdefghij");
  const QString inUse = QStringLiteral(".photo.tif.quarnpellix4-temp-abcdefghik");
  const QString link = QStringLiteral(".photo.tif.quarnpellix4-temp-abcdefghil");
  const QString hardToVictim = QStringLiteral(".photo.tif.quarnpellix4-temp-abcdefghim");
  const QString hardToPhoto = QStringLiteral(".photo.tif.quarnpellix4-temp-abcdefghin");
  const QString foreign = QStringLiteral(".photo.tif.quarnpellix4-temp-abcdefghio");
  const QStringList planted{QStringLiteral(".photo.tif.abc123.tmp"),
                            QStringLiteral(".photo.tif.backup.tmp"), plain, inUse};
  for (const QString& name : planted) writeAll(dir.filePath(name), "debris " + name.toUtf8());
  ASSERT_TRUE(QFile::link(victim, dir.filePath(link)));
  ASSERT_EQ(0, ::link(QFile::encodeName(victim).constData(),
                      QFile::encodeName(dir.filePath(hardToVictim)).constData()));
  ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                      QFile::encodeName(dir.filePath(hardToPhoto)).constData()));
  // A save running now holds its temporary file.
  const file_io::Descriptor held(
      ::open(QFile::encodeName(dir.filePath(inUse)).constData(), O_RDONLY));
  ASSERT_EQ(0, ::flock(held.get(), LOCK_EX));
  // Another user's file of that name (only root can make one).
  QStringList all = planted + QStringList{link, hardToVictim, hardToPhoto};
  if (::geteuid() == 0) {
    writeAll(dir.filePath(foreign), "theirs");
    ASSERT_EQ(0, ::chown(QFile::encodeName(dir.filePath(foreign)).constData(), kZoOtherUser,
                         kZoOtherUser));
    all.append(foreign);
  }
  std::map<QString, std::pair<QByteArray, nlink_t>> before;
  for (const QString& name : all + QStringList{QStringLiteral("mine.txt")}) {
    struct stat st {};
    ASSERT_EQ(0, ::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st));
    before[name] = {readAll(dir.filePath(name)), st.st_nlink};
  }

  QString error;
  ASSERT_TRUE(zoWriteFileSafely("new", path, &error)) << error.toStdString();
  EXPECT_EQ("new", readAll(path));
  for (const auto& [name, was] : before) {
    SCOPED_TRACE(name.toStdString());
    struct stat st {};
    ASSERT_EQ(0, ::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st));
    EXPECT_EQ(was.second, st.st_nlink);
    if (name != hardToPhoto) {
      EXPECT_EQ(was.first, readAll(dir.filePath(name)));
    } else {
      EXPECT_EQ("new", readAll(dir.filePath(name))) << "the photo's other name";
    }
  }
  EXPECT_EQ(int(before.size()) + 1,
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

// A name a copy would take that exists already is skipped for the next one, in the same folder.
TEST(FileReplace, ATakenNameIsSkipped)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  writeAll(dir.filePath(QStringLiteral("photo.tif.backup-aaaaaa")), "someone's");
  const file_io::Descriptor folder(file_io::openFolder(QFile::encodeName(dir.path())));
  ASSERT_TRUE(folder.valid());
  file_io::TemporaryFile copy(folder.get(), "photo.tif");
  ASSERT_EQ(0, copy.create());
  ASSERT_TRUE(file_io::fill(copy.fd(), "copy"));
  int calls = 0;
  QByteArray given;
  ASSERT_EQ(0, copy.nameAs(
                   [&] {
                     return ++calls == 1 ? QByteArray("photo.tif.backup-aaaaaa")
                                         : QByteArray("photo.tif.backup-bbbbbb");
                   },
                   &given));
  EXPECT_EQ("photo.tif.backup-bbbbbb", given);
  EXPECT_EQ("someone's", readAll(dir.filePath(QStringLiteral("photo.tif.backup-aaaaaa"))));
  EXPECT_EQ("copy", readAll(dir.filePath(QStringLiteral("photo.tif.backup-bbbbbb"))));
}

// A photo in a folder its user may not write keeps its copy in the cache folder, where the next
// open of that user finds it by its mark (and a photo of the same name elsewhere does not, nor
// does another user: the copy is not theirs). Needs root, to run the save as another user for
// whom the folder is read-only.
TEST(FileReplace, ACopyOutsideThePhotosFolderIsFoundByItsMark)
{
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user (setresuid)";
  QTemporaryDir dir;
  QTemporaryDir cache;
  ASSERT_TRUE(dir.isValid() && cache.isValid());
  ASSERT_EQ(0, ::chown(QFile::encodeName(cache.path()).constData(), kZoOtherUser, kZoOtherUser));
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME",
                              QFile::encodeName(cache.path() + QStringLiteral("/cache")));
  const QString folder = dir.filePath(QStringLiteral("photos"));
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
  const QString path = folder + QStringLiteral("/photo.tif");
  const QByteArray old = contents('o', 3 << 20);
  writeAll(path, old);
  writeAll(elsewhere + QStringLiteral("/photo.tif"), old);
  ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), 0666));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(dir.path()).constData(), 0755));
  ASSERT_EQ(0, ::chmod(QFile::encodeName(folder).constData(), 0555));

  gKillStep.reset();
  gKillOffset = 1 << 20;
  const int killed = zoAsOtherUser([&] {
    gZoInPlaceWriteFault = killBeforeBlock;
    zoWriteFileSafely(contents('n', 3 << 20), path);
    return 3;
  });
  ::chmod(QFile::encodeName(folder).constData(), 0755);
  ASSERT_EQ(-1, killed) << "the save was not killed";
  const QByteArray mixed = readAll(path);
  EXPECT_NE(old, mixed);
  // The cache folder was made for the copy, for its user alone.
  struct stat made {};
  ASSERT_EQ(0,
            ::stat(QFile::encodeName(cache.path() + QStringLiteral("/cache")).constData(), &made));
  EXPECT_EQ(0700u, made.st_mode & 0777);

  // Another user (root here) is offered nothing, and nothing of that user's changes.
  QStringList leftAlone;
  EXPECT_TRUE(zoFindInterruptedSaves(path, &leftAlone).isEmpty());
  // The copy and the write-ahead file beside it, each that user's.
  EXPECT_EQ(2, leftAlone.size()) << leftAlone.join('\n').toStdString();
  for (const QString& line : leftAlone)
    EXPECT_TRUE(line.endsWith(QStringLiteral("another user's file."))) << line.toStdString();
  EXPECT_EQ(mixed, readAll(path));

  // The user who saved is offered it, for this photo only, and puts it back.
  const int restored = zoAsOtherUser([&] {
    if (!zoFindInterruptedSaves(elsewhere + QStringLiteral("/photo.tif")).isEmpty()) return 10;
    const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path);
    if (found.size() != 1) return 11;
    if (found[0].state != ZoInterruptedSave::State::kIncomplete) return 12;
    if (!found[0].copyPath.startsWith(cache.path())) return 13;
    ZoPutBack done;
    if (!zoRestoreInterruptedSave(path, found[0], nullptr, &done)) return 14;
    if (QFileInfo::exists(found[0].copyPath) || !done.copyStays.isEmpty()) return 15;
    if (!done.keptHalfWritten || !done.keptPath.isEmpty()) return 16;
    return 0;
  });
  EXPECT_EQ(0, restored);
  EXPECT_EQ(old, readAll(path));
}

// The marks kept in the user's own folder for the files of a folder whose file system keeps no
// user attributes (the test hook refuses them there).
QStringList keptMarks(const QString& cache)
{
  const QString marks = QFile::decodeName(own_folder::cachePath()) + QStringLiteral("/marks");
  EXPECT_TRUE(marks.startsWith(cache + "/")) << marks.toStdString();
  return QDir(marks).entryList(QDir::Files | QDir::Hidden);
}

// Where the photo's file system keeps no user attributes (exFAT cards), the new file's mark is
// kept in the user's own folder by the file's device, inode and name: what a save killed after
// the new file was named, or after it took the photo's name, leaves is proved the save's own
// and settled by the next open or, without one, by the next save, and no kept mark outlives it;
// so is one killed while it was written, before it was marked as the photo's replacement, and
// one found after the card was mounted again (new inode numbers, the marks found by path). A
// leftover renamed since is another file: it stays; one deleted by hand takes its mark along.
TEST(FileReplace, WithoutUserAttributesTheMarkIsKeptInTheUsersFolder)
{
  QTemporaryDir dir;
  QTemporaryDir cache;
  ASSERT_TRUE(dir.isValid() && cache.isValid());
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QByteArray old = contents('o', 3 << 20);
  const QByteArray fresh = contents('n', (3 << 20) + 777);
  enum class Next { kOpen, kSave, kRenamedThenOpen, kRemountedThenOpen, kDeletedThenOpen };
  struct Case {
    const char* name;
    ZoSaveStep step;
    Next next;
  };
  const Case cases[] = {
      {"named, then opened", ZoSaveStep::kTemporaryNamed, Next::kOpen},
      {"named, then saved", ZoSaveStep::kTemporaryNamed, Next::kSave},
      {"renamed over the photo, then opened", ZoSaveStep::kReplaced, Next::kOpen},
      {"renamed over the photo, then saved", ZoSaveStep::kReplaced, Next::kSave},
      {"named, the leftover renamed by hand, then opened", ZoSaveStep::kTemporaryNamed,
       Next::kRenamedThenOpen},
      // Named from the start there, the new file is marked before its first byte.
      {"written, not yet marked as the photo's replacement, then opened",
       ZoSaveStep::kTemporaryWritten, Next::kOpen},
      {"written, not yet marked as the photo's replacement, then saved",
       ZoSaveStep::kTemporaryWritten, Next::kSave},
      // The card mounted again: every file has another inode number; the marks are found by
      // their files' paths and the files' bytes prove them.
      {"written, the card mounted again, then opened", ZoSaveStep::kTemporaryWritten,
       Next::kRemountedThenOpen},
      {"named, the card mounted again, then opened", ZoSaveStep::kTemporaryNamed,
       Next::kRemountedThenOpen},
      {"renamed over the photo, the card mounted again, then opened", ZoSaveStep::kReplaced,
       Next::kRemountedThenOpen},
      // The leftover deleted by hand: its kept mark goes at the next open.
      {"named, the leftover deleted by hand, then opened", ZoSaveStep::kTemporaryNamed,
       Next::kDeletedThenOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
      QFile::remove(dir.filePath(name));
    writeAll(path, old);
    gKillStep = c.step;
    gKillOffset = -1;
    gRefusedFolder = QFile::encodeName(dir.path());
    ASSERT_TRUE(killedWhileSaving(fresh, path)) << "the save ended before the chosen point";
    gRefusedFolder.clear();
    const QStringList left = temporaries(dir.path());
    ASSERT_EQ(1, left.size());
    EXPECT_EQ(1, keptMarks(cache.path()).size()) << "the leftover's mark";
    const QByteArray now = readAll(path);
    EXPECT_EQ(c.step == ZoSaveStep::kReplaced ? fresh : old, now);

    if (c.next == Next::kRenamedThenOpen) {
      const QString renamed =
          dir.filePath(QStringLiteral(".photo.tif.quarnpellix4-temp-renamed123"));
      ASSERT_TRUE(QFile::rename(dir.filePath(left[0]), renamed));
      const QStringList settled = zoSettleLeftoverFiles(path);
      ASSERT_EQ(1, settled.size());
      EXPECT_TRUE(
          settled[0].endsWith(QStringLiteral("nothing proves a save of this file made it.")))
          << settled[0].toStdString();
      EXPECT_EQ(fresh, readAll(renamed));
      QFile::remove(renamed);
      continue;
    }
    if (c.next == Next::kRemountedThenOpen) {
      // Each file given a new inode at its own name, as a card mounted again does.
      for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
        const QString at = dir.filePath(name);
        const QString fresh = dir.filePath(QStringLiteral("remounting"));
        writeAll(fresh, readAll(at));
        ASSERT_EQ(
            0, ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(at).constData()));
      }
    }
    if (c.next == Next::kDeletedThenOpen) {
      ASSERT_TRUE(QFile::remove(dir.filePath(left[0])));
      // And an entry's temporary file, as a save stopped while it wrote a mark leaves it.
      writeAll(
          QFile::decodeName(own_folder::cachePath()) + QStringLiteral("/marks/.1-2.stopped0001"),
          "x");
      EXPECT_TRUE(zoSettleLeftoverFiles(path).isEmpty());
      EXPECT_EQ(now, readAll(path));
    } else if (c.next == Next::kOpen || c.next == Next::kRemountedThenOpen) {
      const QStringList settled = zoSettleLeftoverFiles(path);
      ASSERT_EQ(1, settled.size());
      EXPECT_TRUE(settled[0].endsWith(QStringLiteral("was removed."))) << settled[0].toStdString();
      EXPECT_EQ(now, readAll(path));
    } else {
      QString error;
      ASSERT_TRUE(zoWriteFileSafely(fresh.left(5000), path, &error)) << error.toStdString();
      EXPECT_EQ(fresh.left(5000), readAll(path));
    }
    EXPECT_EQ(QStringList{QStringLiteral("photo.tif")},
              QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
    EXPECT_EQ(QStringList(), keptMarks(cache.path()));
  }
}

// Names on Linux are bytes: a photo named "p\xff\xfe.tif" (not UTF-8) is written by that very
// name as a new file, replaced under one name, written in place under two, and what a save of
// it killed part way leaves is found and put back by that name; messages show it readably.
TEST(FileReplace, ANameThatIsNotUtf8IsWrittenByItsBytes)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray folder = QFile::encodeName(dir.path());
  const QByteArray path = folder + "/p\xff\xfe.tif";
  const QByteArray other = folder + "/other.tif";
  auto read = [](const QByteArray& name) {
    QByteArray bytes;
    const file_io::Descriptor fd(::open(name.constData(), O_RDONLY));
    return fd.valid() && file_io::readWhole(fd.get(), &bytes) ? bytes : QByteArray("(none)");
  };
  auto names = [&] {
    const file_io::Descriptor fd(file_io::openFolder(folder));
    QList<QByteArray> all = file_io::namesIn(fd.get());
    std::sort(all.begin(), all.end());
    return all;
  };
  const QByteArray old = contents('o', 3 << 20);
  const QByteArray fresh = contents('n', 3 << 20);
  QString error;

  ASSERT_TRUE(zoWriteFileSafely(old, path, &error)) << error.toStdString();
  EXPECT_EQ(old, read(path));
  const ZoFileState made = zoFileState(path);
  EXPECT_TRUE(made.exists);
  ZoFileState expected = made;
  ASSERT_TRUE(zoWriteFileSafely(fresh, path, &error, &expected)) << error.toStdString();
  EXPECT_EQ(fresh, read(path));
  EXPECT_EQ(QList<QByteArray>{"p\xff\xfe.tif"}, names());

  // Two names: written in place, killed after the first block, put back by the name.
  ASSERT_TRUE(zoWriteFileSafely(old, path, &error)) << error.toStdString();
  ASSERT_EQ(0, ::link(path.constData(), other.constData()));
  const pid_t child = ::fork();
  if (child == 0) {
    gKillOffset = 1 << 20;
    gZoInPlaceWriteFault = killBeforeBlock;
    zoWriteFileSafely(fresh, path);
    ::_exit(3);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended before the chosen point";
  const QByteArray mixed = read(path);
  EXPECT_NE(old, mixed);
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path);
  ASSERT_EQ(1, found.size());
  EXPECT_EQ(ZoInterruptedSave::State::kIncomplete, found[0].state);
  EXPECT_TRUE(found[0].copyFile.startsWith(folder + "/.p\xff\xfe.tif.quarnpellix4-backup-"))
      << found[0].copyFile.toStdString();
  EXPECT_TRUE(found[0].copyPath.contains(QStringLiteral("/.p\\xFF\\xFE.tif.quarnpellix4-backup-")))
      << found[0].copyPath.toStdString();
  ZoPutBack done;
  ASSERT_TRUE(zoRestoreInterruptedSave(path, found[0], &error, &done)) << error.toStdString();
  EXPECT_EQ(old, read(path));
  EXPECT_EQ(old, read(other));
  EXPECT_TRUE(done.copyStays.isEmpty()) << done.copyStays.toStdString();
  // What the photo held is kept under a name of its bytes too. QTemporaryDir cannot remove
  // names that are not UTF-8.
  const file_io::Descriptor opened(file_io::openFolder(folder));
  for (const QByteArray& name : file_io::namesIn(opened.get())) {
    if (name.startsWith(".p\xff\xfe.tif.quarnpellix4-backup-")) {
      EXPECT_EQ(mixed, read(folder + "/" + name));
    }
    ::unlinkat(opened.get(), name.constData(), 0);
  }
}

// The words a path is shown in: UTF-8 as it is, any other byte as \xNN.
TEST(FileReplace, PathsAreShownReadably)
{
  const struct {
    QByteArray path;
    QString shown;
  } rows[] = {
      {"/photos/p.tif", QStringLiteral("/photos/p.tif")},
      {"/photos/\xc3\xa9t\xc3\xa9.tif", QStringLiteral("/photos/\u00e9t\u00e9.tif")},
      {"/photos/p\xff\xfe.tif", QStringLiteral("/photos/p\\xFF\\xFE.tif")},
      {"/photos/\xe9t\xe9.tif", QStringLiteral("/photos/\\xE9t\\xE9.tif")},  // Latin-1
      {"/photos/\xc3", QStringLiteral("/photos/\\xC3")},                     // cut short
      {"/photos/\xc0\xaf", QStringLiteral("/photos/\\xC0\\xAF")},            // overlong
      {"/photos/\xed\xa0\x80", QStringLiteral("/photos/\\xED\\xA0\\x80")},   // a surrogate
      {"/photos/\xf0\x9f\x93\xb7.tif", QStringLiteral("/photos/\U0001F4F7.tif")},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.shown, zoPathText(row.path)) << row.path.toHex().constData();
}

// Where the photo's folder keeps no marks, the copy of an in-place save goes to the cache folder
// only while that folder is the user's alone, and never to the temporary folder, which a restart
// may empty (here a folder of the user's alone, which would take it): one another user owns
// (mode 0777), a link to it, a link another user could change (another user's link, or the
// user's own in a folder others may write), a HOME under a group-writable folder, or the user's
// own folder open to others, refuses the save before the file is touched, naming the folder and
// why, and nothing lands anywhere. The user's own folder, made for the user alone, takes the
// copy, also behind the user's own links (the cache folder a link to another disk of the user's,
// a common setup), where it is made. Needs root, to give folders to another user.
TEST(FileReplace, ACopyGoesOnlyToAFolderOfTheUsersAlone)
{
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user (chown)";
  QTemporaryDir dir;
  QTemporaryDir root;
  ASSERT_TRUE(dir.isValid() && root.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString home = root.filePath(QStringLiteral("home"));
  const QString cache = home + QStringLiteral("/.cache");
  const QString foreign = root.filePath(QStringLiteral("theirs"));
  const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
  const QString ownTemp = root.filePath(QStringLiteral("temp"));
  const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
  const ZoScopedEnv temp("TMPDIR", QFile::encodeName(ownTemp));
  // <cache>/QuarnLabs/quarnpellix4 in the application; here the organisation is not set.
  const QString own = QFile::decodeName(own_folder::cachePath());
  const QString organisation = QFileInfo(own).path();
  ASSERT_TRUE(own.startsWith(cache + "/")) << own.toStdString();
  const QString below = own.mid(cache.size());  // "/<organisation>/<application>"
  gRefusedFolder = QFile::encodeName(dir.path());
  save_mark::gZoMarkFault = refuseMarksThere;
  const QByteArray old = contents('o', 3 << 20);
  const QByteArray fresh = contents('n', 3 << 20);

  auto giveAway = [](const QString& folder, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(0, ::chown(QFile::encodeName(folder).constData(), kZoOtherUser, kZoOtherUser));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(folder).constData(), mode));
  };
  auto link = [](const QString& target, const QString& name) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(name).path()));
    ASSERT_EQ(
        0, ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()));
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    QString cause;   // empty: the save goes through
    QString madeAt;  // where the copy's folder is made, when the save goes through
  };
  const Case cases[] = {
      {"another user's folder, mode 0777", [&] { giveAway(own, 0777); },
       own + QStringLiteral(" is another user's"), QString()},
      {"a link to another user's folder",
       [&] {
         giveAway(foreign, 0777);
         link(foreign, own);
       },
       foreign + QStringLiteral(" is another user's (reached through the symbolic links of ") +
           own + ")",
       QString()},
      {"another user's link to a folder of the user's",
       [&] {
         ASSERT_TRUE(QDir().mkpath(elsewhere));
         link(elsewhere, organisation);
         ASSERT_EQ(
             0, ::lchown(QFile::encodeName(organisation).constData(), kZoOtherUser, kZoOtherUser));
       },
       organisation + QStringLiteral(" is a symbolic link of another user's"), QString()},
      {"the user's link in a folder other users may write, sticky as /tmp",
       [&] {
         ASSERT_TRUE(QDir().mkpath(elsewhere));
         link(elsewhere, organisation);
         ASSERT_EQ(0,
                   ::chmod(QFile::encodeName(QFileInfo(organisation).path()).constData(), 01777));
       },
       organisation + QStringLiteral(" is a symbolic link in ") + QFileInfo(organisation).path() +
           QStringLiteral(", which other users may write"),
       QString()},
      {"HOME under a group-writable folder",
       [&] { ASSERT_EQ(0, ::chmod(QFile::encodeName(root.path()).constData(), 0775)); },
       root.path() + QStringLiteral(" may be written by other users"), QString()},
      {"another user's folder on the way",
       [&] {
         giveAway(organisation, 0755);
         ASSERT_TRUE(QDir().mkpath(own));
       },
       organisation + QStringLiteral(" is another user's"), QString()},
      {"the user's own folder, open to others",
       [&] {
         ASSERT_TRUE(QDir().mkpath(own));
         ASSERT_EQ(0, ::chmod(QFile::encodeName(own).constData(), 0777));
       },
       own + QStringLiteral(" is open to other users (mode 0777)"), QString()},
      {"the user's own folder, made for the user alone", [] {}, QString(), own},
      {"the cache folder a link of the user's to another folder of the user's",
       [&] { link(elsewhere, cache); }, QString(), elsewhere + below},
      {"a relative link on the way, through another",
       [&] {
         ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/deeper")));
         link(QStringLiteral("elsewhere/deeper"), root.filePath(QStringLiteral("hop")));
         link(QStringLiteral("../hop"), cache);
       },
       QString(), elsewhere + QStringLiteral("/deeper") + below},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& name : {home, organisation, own, root.filePath(QStringLiteral("hop"))})
      ::unlink(QFile::encodeName(name).constData());
    for (const QString& folder : {home, foreign, elsewhere, ownTemp})
      QDir(folder).removeRecursively();
    ASSERT_EQ(0, ::chmod(QFile::encodeName(root.path()).constData(), 0700));
    ASSERT_TRUE(QDir().mkpath(ownTemp));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(ownTemp).constData(), 0700));
    c.prepare();
    QFile::remove(dir.filePath(QStringLiteral("link.tif")));
    writeAll(path, old);
    // A second name: the save writes the photo in place, after keeping a copy.
    ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("link.tif"))).constData()));
    QString error;
    const bool saved = zoWriteFileSafely(fresh, path, &error);
    if (c.cause.isEmpty()) {
      EXPECT_TRUE(saved) << error.toStdString();
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      EXPECT_EQ(fresh, readAll(path));
      struct stat made {};
      ASSERT_EQ(0, ::lstat(QFile::encodeName(c.madeAt).constData(), &made));
      EXPECT_TRUE(S_ISDIR(made.st_mode));
      EXPECT_EQ(0700u, made.st_mode & 0777);
      EXPECT_EQ(::geteuid(), made.st_uid);
    } else {
      EXPECT_FALSE(saved);
      EXPECT_TRUE(error.contains(c.cause)) << error.toStdString();
      EXPECT_TRUE(error.contains(QStringLiteral("beside the file or in the cache folder")))
          << error.toStdString();
      EXPECT_FALSE(error.contains(ownTemp)) << error.toStdString();
      EXPECT_TRUE(error.endsWith(QStringLiteral("The file is unchanged."))) << error.toStdString();
      EXPECT_EQ(old, readAll(path));
    }
    // No copy anywhere: none was kept, or it went with the save that kept it; never one in
    // the temporary folder.
    EXPECT_EQ(QStringList(),
              QDir(ownTemp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    for (const QString& folder : {dir.path(), own, foreign, c.madeAt}) {
      EXPECT_EQ(QStringList(), QDir(folder).entryList({QStringLiteral("*quarnpellix4-*")},
                                                      QDir::Files | QDir::Hidden))
          << folder.toStdString();
    }
  }
  save_mark::gZoMarkFault = nullptr;
  gRefusedFolder.clear();
}

// Two saves of one photo at once, released together on two threads, each reaching it by a name
// of its own (in place) or by the same name (swapped in), many rounds. With the state each saw
// (as the file run passes it), exactly one says saved and the photo holds what it wrote; the
// other is refused in words, the photo's bytes never another's. Without it, the saves follow one
// another, and the photo holds what one that said saved wrote. No round fails for a disk error
// it does not have, and no copy or temporary file stays.
TEST(FileReplace, TwoSavesAtOnceTellTheTruth)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString other = dir.filePath(QStringLiteral("other name.tif"));
  const QByteArray old = contents('o', (1 << 20) + 5000);
  const QByteArray mine[2] = {contents('a', (1 << 20) + 7000), contents('b', (2 << 20) + 11)};
  struct Case {
    const char* name;
    bool twoNames;
    bool withState;
  };
  const Case cases[] = {{"two names, in place, with the state each saw", true, true},
                        {"two names, in place, without", true, false},
                        {"one name, swapped in, with the state each saw", false, true},
                        {"one name, swapped in, without", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 15; ++round) {
      SCOPED_TRACE(round);
      QFile::remove(other);
      QFile::remove(path);
      writeAll(path, old);
      if (c.twoNames) {
        ASSERT_EQ(
            0, ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()));
      }
      const QString names[2] = {path, c.twoNames ? other : path};
      ZoFileState seen[2] = {zoFileState(path), zoFileState(path)};
      bool saved[2] = {false, false};
      QString error[2];
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      std::thread savers[2];
      for (int i = 0; i < 2; ++i) {
        savers[i] = std::thread([&, i] {
          ++ready;
          while (!go.load()) std::this_thread::yield();
          saved[i] =
              zoWriteFileSafely(mine[i], names[i], &error[i], c.withState ? &seen[i] : nullptr);
        });
      }
      while (ready.load() < 2) std::this_thread::yield();
      go = true;
      for (std::thread& saver : savers) saver.join();
      const QByteArray now = readAll(path);
      for (int i = 0; i < 2; ++i) {
        if (!saved[i]) {
          EXPECT_FALSE(error[i].contains(QStringLiteral("Input/output error")))
              << error[i].toStdString();
          EXPECT_TRUE(error[i].endsWith(QStringLiteral("Nothing was written.")))
              << error[i].toStdString();
        }
      }
      if (c.withState) {
        ASSERT_NE(saved[0], saved[1]) << error[0].toStdString() << " / " << error[1].toStdString();
        const int winner = saved[0] ? 0 : 1;
        EXPECT_EQ(mine[winner], now);
        EXPECT_TRUE(error[1 - winner].contains(QStringLiteral("since it was opened")))
            << error[1 - winner].toStdString();
      } else {
        EXPECT_TRUE(saved[0] || saved[1]);
        EXPECT_TRUE((saved[0] && now == mine[0]) || (saved[1] && now == mine[1]));
      }
      if (c.twoNames) {
        EXPECT_EQ(now, readAll(other));
      }
      EXPECT_EQ(QStringList(),
                QDir(dir.path())
                    .entryList({QStringLiteral("*quarnpellix4-*")}, QDir::Files | QDir::Hidden));
    }
  }
}

// A save, and putting a copy back, wait for the lock another holds on the file (any program's
// flock) and are refused in words, writing nothing, when it is still held once their patience
// ends (none here); once the lock is let go they go through.
TEST(FileReplace, WritesAreRefusedWhileAnotherHoldsTheFilesLock)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QByteArray old = contents('o', 70000);
  const QByteArray fresh = contents('n', 90000);
  for (const bool twoNames : {true, false}) {
    SCOPED_TRACE(twoNames ? "in place" : "swapped in");
    QFile::remove(path + QStringLiteral(".link"));
    writeAll(path, old);
    if (twoNames) {
      ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                          QFile::encodeName(path + QStringLiteral(".link")).constData()));
    }
    file_io::Descriptor held(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(0, ::flock(held.get(), LOCK_SH));
    const int patience = gZoSaveLockPatienceMs;
    gZoSaveLockPatienceMs = 0;
    QString error;
    const bool saved = zoWriteFileSafely(fresh, path, &error);
    gZoSaveLockPatienceMs = patience;
    EXPECT_FALSE(saved);
    EXPECT_TRUE(error.contains(QStringLiteral("is still writing it"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("Nothing was written."))) << error.toStdString();
    EXPECT_EQ(old, readAll(path));
    EXPECT_EQ(QStringList(),
              QDir(dir.path())
                  .entryList({QStringLiteral("*quarnpellix4-*")}, QDir::Files | QDir::Hidden));
    held.reset();
    error.clear();
    EXPECT_TRUE(zoWriteFileSafely(fresh, path, &error)) << error.toStdString();
    EXPECT_EQ(fresh, readAll(path));
  }

  // Putting a copy back writes the photo too: it waits for the same lock, and is refused the
  // same way, the photo and the copy as they were.
  const QByteArray big = contents('b', 3 << 20);
  writeAll(path, big);
  ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                      QFile::encodeName(path + QStringLiteral(".link")).constData()));
  gKillStep.reset();
  gKillOffset = 1 << 20;
  ASSERT_TRUE(killedWhileSaving(contents('n', 3 << 20), path));
  gKillOffset = -1;
  const QByteArray mixed = readAll(path);
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path);
  ASSERT_EQ(1, found.size());
  file_io::Descriptor held(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(0, ::flock(held.get(), LOCK_EX));
  const int patience = gZoSaveLockPatienceMs;
  gZoSaveLockPatienceMs = 0;
  QString error;
  const bool putBack = zoRestoreInterruptedSave(path, found[0], &error);
  gZoSaveLockPatienceMs = patience;
  EXPECT_FALSE(putBack);
  EXPECT_TRUE(
      error.startsWith(QStringLiteral("another save of the file is still writing it. It "
                                      "is unchanged, and the copy ")))
      << error.toStdString();
  EXPECT_EQ(mixed, readAll(path));
  held.reset();
  EXPECT_TRUE(zoRestoreInterruptedSave(path, found[0], &error)) << error.toStdString();
  EXPECT_EQ(big, readAll(path));
}

// The wait a test plays for a lock another program (util-linux flock) holds: it looks who holds
// it and tries once, then stops as the user's Stop Waiting does, or has the holder let go and
// tries again.
class ScriptedWait : public ZoLockWait {
 public:
  ScriptedWait(ZoTestLockHolder* holder, bool stop) : holder_(holder), stop_(stop) {}
  int wait(const ZoHeldLock& lock) override
  {
    ++calls;
    seen = lock.holder();
    whileHeld = lock.tryAgain();
    if (stop_) return ECANCELED;
    holder_->release();
    return lock.tryAgain();
  }

  int calls = 0;
  ZoLockHolder seen;
  int whileHeld = 0;

 private:
  ZoTestLockHolder* holder_;
  bool stop_;
};

// While another program holds the file's lock, a save and a put back hand the wait to the
// waiter they are given, which learns who holds it: once the holder lets go they go through;
// stopped (or, without a waiter, at the end of their patience) they write nothing and name the
// holder.
TEST(FileReplace, TheWaitForAnotherProgramsLockIsTheWaitersAndNamesTheHolder)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QByteArray old = contents('o', 3 << 20);
  const QByteArray fresh = contents('n', 3 << 20);
  enum class Ending { kLetGo, kStopped, kNoWaiter };
  for (const bool puttingBack : {false, true}) {
    for (const Ending ending : {Ending::kLetGo, Ending::kStopped, Ending::kNoWaiter}) {
      SCOPED_TRACE(testing::Message() << (puttingBack ? "put back " : "save ") << int(ending));
      for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::remove(dir.filePath(name)));
      writeAll(path, old);
      // A second name: the save writes in place, and a kill part way leaves a copy to put back.
      ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                          QFile::encodeName(path + QStringLiteral(".link")).constData()));
      QList<ZoInterruptedSave> found;
      if (puttingBack) {
        gKillStep.reset();
        gKillOffset = 1 << 20;
        ASSERT_TRUE(killedWhileSaving(fresh, path));
        gKillOffset = -1;
        found = zoFindInterruptedSaves(path);
        ASSERT_EQ(1, found.size());
      }
      const QByteArray before = readAll(path);
      const QStringList filesBefore =
          QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);

      ZoTestLockHolder holder(QFile::encodeName(path), ZoTestLockHolder::Kind::kFlockProgram);
      ASSERT_TRUE(holder.held());
      const QString named = QStringLiteral("another program (flock, pid %1)").arg(holder.pid());
      ScriptedWait wait(&holder, ending == Ending::kStopped);
      ZoLockWait* const given = ending == Ending::kNoWaiter ? nullptr : &wait;
      const int patience = gZoSaveLockPatienceMs;
      gZoSaveLockPatienceMs = 0;
      QString error;
      const bool done = puttingBack
                            ? zoRestoreInterruptedSave(path, found[0], &error, nullptr, given)
                            : zoWriteFileSafely(fresh, path, &error, nullptr, given);
      gZoSaveLockPatienceMs = patience;

      if (given) {
        EXPECT_EQ(1, wait.calls);
        EXPECT_EQ(EWOULDBLOCK, wait.whileHeld);
        EXPECT_EQ(ZoLockHolder::Kind::kOtherProgram, wait.seen.kind);
        EXPECT_EQ(QStringLiteral("flock"), wait.seen.program);
      }
      if (ending == Ending::kLetGo) {
        EXPECT_TRUE(done) << error.toStdString();
        EXPECT_EQ(puttingBack ? old : fresh, readAll(path));
        continue;
      }
      EXPECT_FALSE(done);
      const QString why =
          ending == Ending::kStopped
              ? (puttingBack ? QStringLiteral("putting the copy back stopped waiting while %1 "
                                              "was writing it.")
                             : QStringLiteral("the save stopped waiting while %1 was writing "
                                              "it; save again once it is done."))
                    .arg(named)
              : (puttingBack ? QStringLiteral("%1 is still writing it.")
                             : QStringLiteral("%1 is still writing it; save again once it is "
                                              "done."))
                    .arg(named);
      EXPECT_EQ(puttingBack ? why + QStringLiteral(" It is unchanged, and the copy %1 stays.")
                                        .arg(found[0].copyPath)
                            : why + QStringLiteral(" Nothing was written."),
                error);
      EXPECT_EQ(before, readAll(path));
      EXPECT_EQ(filesBefore, QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name));
    }
  }
}

// A FIFO under the photo's name is refused at once, in words that say what it is: by the save
// and by putting a copy back into it. Nothing opens it in a way that waits for a writer (a
// test that hung here would be that fault).
TEST(FileReplace, AFifoUnderThePhotosNameIsRefusedAtOnce)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("photo.tif"));
  const QString fifo = dir.filePath(QStringLiteral("fifo"));
  const QByteArray old = contents('o', 3 << 20);
  writeAll(path, old);
  ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                      QFile::encodeName(dir.filePath(QStringLiteral("link.tif"))).constData()));
  gKillStep.reset();
  gKillOffset = 1 << 20;
  ASSERT_TRUE(killedWhileSaving(contents('n', 3 << 20), path));
  gKillOffset = -1;
  const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path);
  ASSERT_EQ(1, found.size());

  ASSERT_EQ(0, ::mkfifo(QFile::encodeName(fifo).constData(), 0600));
  ASSERT_EQ(0, ::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(path).constData()));
  QString error;
  EXPECT_FALSE(zoWriteFileSafely(contents('n', 3 << 20), path, &error));
  EXPECT_EQ(QStringLiteral("it is not a regular file but a FIFO (named pipe). The file is "
                           "unchanged."),
            error);
  error.clear();
  EXPECT_FALSE(zoRestoreInterruptedSave(path, found[0], &error));
  EXPECT_TRUE(
      error.startsWith(QStringLiteral("the file is not a regular file but a FIFO (named "
                                      "pipe). It is unchanged, and the copy ")))
      << error.toStdString();
  EXPECT_TRUE(QFileInfo::exists(found[0].copyPath));
  struct stat st {};
  ASSERT_EQ(0, ::lstat(QFile::encodeName(path).constData(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The copy that a save in place could not remove once the photo held its new contents is told
// with the success, naming it and the cause, rather than passed over; the photo holds the new
// contents. Needs root and a file system with the immutable flag, which keeps the copy's folder
// from losing a name.
// A save that wrote the file completely but could not remove its copy says so, and the copy is
// not told as left by an interrupted save at the next open: it becomes an earlier version (the
// folder refuses the removal, the copy's mark can still be changed), or, where the copy itself
// refuses both, the note says truthfully what the next open tells of it.
TEST(FileReplace, ACopyLeftAfterASuccessfulSaveIsTold)
{
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the immutable flag";
  static auto setImmutable = [](const QByteArray& path, bool on) {
    file_io::Descriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    int flags = 0;
    if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  };
  static QByteArray folder;
  static QByteArray frozen;
  static bool freezeCopy;
  // Freezes the folder, or the copy the save keeps beside the file, once the file is written.
  auto freeze = [] {
    QByteArray what = folder;
    if (freezeCopy) {
      const QStringList copies =
          QDir(QFile::decodeName(folder))
              .entryList({QStringLiteral("*quarnpellix4-backup-*")}, QDir::Files | QDir::Hidden);
      if (copies.size() != 1) return;
      what = folder + '/' + QFile::encodeName(copies[0]);
    }
    if (setImmutable(what, true)) frozen = what;
  };
  static void (*freezeNow)() = +freeze;
  const struct {
    bool copy;  // the copy is frozen, else its folder
    ZoInterruptedSave::Origin origin;
    const char* told;
  } rows[] = {
      {false, ZoInterruptedSave::Origin::kEarlier,
       "the next open of the file offers it as an earlier version to remove or keep."},
      {true, ZoInterruptedSave::Origin::kSave,
       "nor marked as an earlier version (Operation not permitted)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.copy ? "the copy frozen" : "the folder frozen");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("photo.tif"));
    const QByteArray old = contents('o', 70000);
    const QByteArray fresh = contents('n', 80000);
    writeAll(path, old);
    ASSERT_EQ(0, ::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("link.tif"))).constData()));
    folder = QFile::encodeName(dir.path());
    frozen.clear();
    freezeCopy = row.copy;
    if (!setImmutable(folder, true) || !setImmutable(folder, false))
      GTEST_SKIP() << "the file system keeps no immutable flag";
    gZoSaveStep = [](ZoSaveStep step) {
      if (step == ZoSaveStep::kWritten) freezeNow();
    };
    QString note;
    const bool saved = zoWriteFileSafely(fresh, path, &note);
    gZoSaveStep = nullptr;
    const bool wasFrozen = !frozen.isEmpty();
    if (wasFrozen) setImmutable(frozen, false);
    ASSERT_TRUE(wasFrozen);
    EXPECT_TRUE(saved) << note.toStdString();
    EXPECT_EQ(fresh, readAll(path));
    const QStringList left =
        QDir(dir.path())
            .entryList({QStringLiteral("*quarnpellix4-backup-*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(1, left.size());
    EXPECT_EQ(old, readAll(dir.filePath(left[0])));
    EXPECT_TRUE(note.contains(dir.filePath(left[0]) +
                              QStringLiteral(", could not be removed (Operation not permitted)")))
        << note.toStdString();
    EXPECT_TRUE(note.contains(QLatin1String(row.told))) << note.toStdString();
    for (const QString& name : {QStringLiteral("photo.tif"), QStringLiteral("link.tif")}) {
      const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(dir.filePath(name));
      ASSERT_EQ(1, found.size()) << name.toStdString();
      EXPECT_EQ(ZoInterruptedSave::State::kCompleted, found[0].state);
      EXPECT_EQ(row.origin, found[0].origin) << name.toStdString();
    }
  }
}

}  // namespace

namespace {

// Every name in `folder`, hidden ones included.
QStringList namesIn(const QString& folder)
{
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// On a FAT or exFAT card mounted through FUSE (no user attributes, no unnamed files, no second
// names), a save killed at any of its points leaves what the next open settles at once: it
// removes every file of a save's name whose removal loses nothing and tells of it once; the
// open after it has nothing more to tell, and a save after that leaves the photo alone on the
// card, its contents whole.
TEST(FileReplace, OnACardEveryKilledSaveIsSettledAtTheNextOpenAndToldOnce)
{
  const QByteArray old = contents('o', (2 << 20) + 4321);
  const QByteArray fresh = contents('n', (2 << 20) + 999);
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString path = card.mountPoint() + QStringLiteral("/p.tif");
    struct Point {
      const char* name;
      std::optional<ZoSaveStep> step;
      std::int64_t block;
    };
    const Point points[] = {
        {"opened", ZoSaveStep::kOpened, -1},
        {"temporary written", ZoSaveStep::kTemporaryWritten, -1},
        {"temporary named", ZoSaveStep::kTemporaryNamed, -1},
        {"replaced", ZoSaveStep::kReplaced, -1},
        {"copy kept", ZoSaveStep::kCopyKept, -1},
        {"first block", std::nullopt, 0},
        {"second block", std::nullopt, 1 << 20},
        {"written", ZoSaveStep::kWritten, -1},
    };
    for (const Point& p : points) {
      SCOPED_TRACE(p.name);
      for (const QString& name : namesIn(card.mountPoint()))
        QFile::remove(card.mountPoint() + "/" + name);
      writeAll(path, old);
      gKillStep = p.step;
      gKillOffset = p.block;
      const bool killed = killedWhileSaving(fresh, path);
      gKillStep.reset();
      gKillOffset = -1;
      if (!killed) {
        std::fprintf(stderr, "%s: the save on %s does not pass %s\n", card.name(), qPrintable(path),
                     p.name);
        continue;
      }
      std::fprintf(stderr, "on %s, %s: left %s\n", card.name(), p.name,
                   qPrintable(namesIn(card.mountPoint()).join(' ')));
      const QStringList first = zoSettleLeftoverFiles(path);
      QStringList leftAlone;
      const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(path, &leftAlone);
      std::fprintf(stderr, "  first open: %s | %s | %d copies\n", qPrintable(first.join(" / ")),
                   qPrintable(leftAlone.join(" / ")), int(found.size()));
      // Beside the photo only the write-ahead file of a copy offered, which proves the photo
      // cut short and goes with that copy.
      QStringList expected{QStringLiteral("p.tif")};
      for (const ZoInterruptedSave& save : found) {
        if (save.newContentsAhead)
          expected.append(QFileInfo(QFile::decodeName(save.newContentsFile)).fileName());
      }
      QStringList there = namesIn(card.mountPoint());
      expected.sort();
      there.sort();
      EXPECT_EQ(expected, there);
      const QStringList second = zoSettleLeftoverFiles(path);
      QStringList leftAgain;
      zoFindInterruptedSaves(path, &leftAgain);
      EXPECT_EQ(QStringList(), second + leftAgain);
      // The copies in the cache folder are the user's to decide about.
      for (const ZoInterruptedSave& save : found) ASSERT_TRUE(zoDiscardInterruptedSave(save));
      QString error;
      ASSERT_TRUE(zoWriteFileSafely(fresh.left(5000), path, &error)) << error.toStdString();
      EXPECT_EQ(QStringList{QStringLiteral("p.tif")}, namesIn(card.mountPoint()));
      EXPECT_EQ(fresh.left(5000), readAll(path));
    }
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// What a kill between those points leaves on a card (or on a disk), made as it leaves it: an
// empty new file (stopped before its pending mark took its place in the user's folder, or
// after), a complete copy of the photo beside it whose mark was not yet set, a new file that
// holds the photo, one stopped while it was written (the photo's first part). The next open
// removes each, since each holds no byte that is not in the photo at the same place; a file of
// those names that differs from the photo in any byte, holds more than it, or another part of
// it, stays.
TEST(FileReplace, WhatAKillLeavesGoesOnlyWhereItHoldsNothingElse)
{
  const QByteArray old = contents('o', (1 << 20) + 4321);
  auto changedAt = [&](qsizetype at) {
    QByteArray bytes = old;
    bytes[at] = char(bytes[at] ^ 0x20);
    return bytes;
  };
  struct Case {
    const char* name;
    bool temporary;  // else of a copy's name
    QByteArray bytes;
    bool pending;  // carries a pending mark
    bool goes;
  };
  const Case cases[] = {
      {"an empty new file", true, QByteArray(), false, true},
      {"an empty new file with its pending mark", true, QByteArray(), true, true},
      {"a new file holding the photo", true, old, false, true},
      {"a copy holding the photo, its mark not yet set", false, old, false, true},
      {"a copy with its first byte changed", false, changedAt(0), false, false},
      {"an earlier version's visible copy holding the photo", false, old, false, false},
      {"a copy holding the photo whose mark does not read", false, old, false, false},
      {"a new file with a byte in the middle changed", true, changedAt(old.size() / 2), false,
       false},
      {"a new file with its last byte changed", true, changedAt(old.size() - 1), false, false},
      {"a new file holding the photo and one byte more", true, old + 'x', false, false},
      {"a new file holding the photo but its last byte", true, old.left(old.size() - 1), false,
       true},
      {"a copy holding the photo's first half", false, old.left(old.size() / 2), false, true},
      {"a copy holding the photo's second half", false, old.mid(old.size() / 2), false, false},
      {"a new file of one byte", true, QByteArray("o"), false, false},
  };
  QTemporaryDir disk;
  ASSERT_TRUE(disk.isValid());
  for (const int where : {0, 1, 2}) {
    std::optional<FuseCard> card;
    if (where < 2) card.emplace(where == 0 ? FuseCard::Kind::kFat : FuseCard::Kind::kExfat);
    if (card && card->mountPoint().isEmpty()) {
      std::fprintf(stderr, "skipped on %s: %s\n", card->name(), qPrintable(card->skipWhy()));
      continue;
    }
    SCOPED_TRACE(card ? card->name() : "a folder on the disk");
    const QString folder = card ? card->mountPoint() : disk.path();
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ZoScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString path = folder + QStringLiteral("/p.tif");
    // Where the photo's folder keeps no attributes, a save keeps its copy in the cache folder:
    // a copy's hidden name there is settled the same way.
    QString whyNot;
    ASSERT_TRUE(own_folder::open(own_folder::cachePath(), true, &whyNot).valid())
        << whyNot.toStdString();
    const QString cached = QFile::decodeName(own_folder::cachePath());
    for (const bool inCache : {false, true}) {
      for (const Case& c : cases) {
        const bool visible = QByteArray(c.name).contains("visible");
        if (inCache && (c.temporary || visible || c.pending)) continue;
        SCOPED_TRACE(std::string(c.name) + (inCache ? ", in the cache folder" : ""));
        for (const QString& name : namesIn(folder)) QFile::remove(folder + "/" + name);
        for (const QString& name : namesIn(cached)) QFile::remove(cached + "/" + name);
        writeAll(path, old);
        const QByteArray tag = file_io::randomTag();
        const QString left = (inCache ? cached : folder) + "/" +
                             QFile::decodeName(c.temporary ? file_io::temporaryName("p.tif", tag)
                                               : visible ? QByteArray("p.tif.backup-") + tag.left(6)
                                                         : file_io::copyName("p.tif", tag));
        writeAll(left, c.bytes);
        if (QByteArray(c.name).contains("does not read") &&
            ::setxattr(QFile::encodeName(left).constData(), save_mark::kAttribute, "x", 1, 0) != 0)
          continue;  // no attributes on the card
        if (c.pending) {
          const int fd = ::open(QFile::encodeName(left).constData(), O_RDONLY);
          const int photo = ::open(QFile::encodeName(path).constData(), O_RDONLY);
          ASSERT_EQ(
              0, save_mark::writeMark(fd, save_mark::makePendingMark(QFile::encodeName(path), photo,
                                                                     old.size(), old.size() + 10)));
          ::close(fd);
          ::close(photo);
        }
        const QStringList settled = zoSettleLeftoverFiles(path);
        EXPECT_EQ(c.goes, !QFileInfo::exists(left)) << settled.join('\n').toStdString();
        if (c.goes) {
          ASSERT_EQ(1, settled.size());
          EXPECT_TRUE(settled[0].endsWith(QStringLiteral("was removed.")))
              << settled[0].toStdString();
          QStringList leftAlone;
          zoFindInterruptedSaves(path, &leftAlone);
          EXPECT_EQ(QStringList(), zoSettleLeftoverFiles(path) + leftAlone);
          EXPECT_EQ(QStringList{QStringLiteral("p.tif")}, namesIn(folder));
          EXPECT_EQ(QStringList(), namesIn(cached).filter(QStringLiteral("p.tif")));
        } else {
          EXPECT_EQ(c.bytes, readAll(left));
        }
        EXPECT_EQ(old, readAll(path));
      }
    }
  }
}
