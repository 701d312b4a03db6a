// Saves interrupted on camera cards (FAT and exFAT through FUSE: no user attributes, no birth
// times, a write in place that changes neither size nor times, inode numbers handed out anew at
// each mount): a save growing the photo killed anywhere, and a put back killed part way, leave a
// photo proved cut short and put back byte for byte; the copy of a save killed once the photo was
// written stays in sight (offered, then an earlier version once a save completes); write-ahead
// files go once the photo holds their old or new contents; a copy made for the same name in
// another folder is not this photo's business. Other files at the photo's path (every size,
// edits of a few bytes, truncations, appends) are never called what a save left, never put back
// by default, and keep their bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

#include "file_io.h"
#include "file_replace.h"
#include "fuse_card.h"
#include "interrupted_save.h"
#include "own_folder.h"
#include "save_mark.h"
#include "settled_copies.h"

namespace {

using State = ZoInterruptedSave::State;
using Origin = ZoInterruptedSave::Origin;

QByteArray readAll(const QString& path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts `bytes` at `path` as a new file (a card refuses to cut a file to nothing in place).
bool putFile(const QString& path, const QByteArray& bytes)
{
  QFile::remove(path);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contents(char fill, qint64 size)
{
  QByteArray bytes(qsizetype(size), fill);
  for (qsizetype i = 0; i < bytes.size(); i += 4093) bytes[i] = char(i / 4093);
  return bytes;
}

// Where a child's save or put back stops (ZO_TEST_KILL_AT's points, played in the child).
std::int64_t gKillBefore = -1;  // killed before the block of the save's write at this offset
std::int64_t gCutAt = -1;       // the save's write stops at this byte (a size limit), SIGXFSZ
std::int64_t gPutBackKillBefore = -1;  // killed before the block put back at this offset
int gKillStep = -1;  // killed at this ZoSaveStep

int stopWrite(std::int64_t offset, bool puttingBack)
{
  if (puttingBack) {
    if (offset == gPutBackKillBefore) ::raise(SIGKILL);
    return 0;
  }
  if (offset == gKillBefore) ::raise(SIGKILL);
  if (gCutAt >= offset && gCutAt < offset + file_io::kBlock) {
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const struct rlimit limit {rlim_t(gCutAt), RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  return 0;
}

void stopAtStep(ZoSaveStep step)
{
  if (int(step) == gKillStep) ::raise(SIGKILL);
}

// The exit status of a child whose save the card refused, the photo left as it was.
constexpr int kCardRefused = 4;

// Saves `bytes` over `path` in a child of stoppedIn. fusefat now and then refuses to lengthen a
// file (EPERM), more often on a busy machine; such a save fails with the photo put back as it
// was and nothing left beside it, and ends the child with kCardRefused.
void saveOnCard(const QByteArray& bytes, const QString& path)
{
  QString why;
  if (zoWriteFileSafely(bytes, path, &why) || !why.endsWith(QStringLiteral("The file is unchanged.")))
    return;
  std::fprintf(stderr, "the card refused the save: %s\n", qPrintable(why));
  ::_exit(kCardRefused);
}

// Runs `work` in a child process with the stops above armed; answers whether it was stopped
// (killed, or ended by its size limit). A child whose save the card refused is run again, a few
// times at most.
bool stoppedIn(const std::function<void()>& work)
{
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
      gZoInPlaceWriteFault = stopWrite;
      gZoSaveStep = stopAtStep;
      work();
      ::_exit(3);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCardRefused) continue;
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGXFSZ);
  }
  return false;
}

class CardSaveTest : public ::testing::Test {
 protected:
  // The hidden files of the photo `name` on the card and in the cache folder.
  QStringList hidden(const FuseCard& card, const QString& name = QStringLiteral("p.tif")) const
  {
    QStringList found;
    const QString cache = QFile::decodeName(own_folder::cachePath());
    for (const QString& folder : {card.mountPoint(), cache}) {
      for (const QString& file :
           QDir(folder).entryList({"." + name + ".*"}, QDir::Files | QDir::Hidden))
        found.append(QDir(folder).filePath(file));
    }
    return found;
  }
  void clear(const FuseCard& card)
  {
    for (const QString& file : hidden(card)) QFile::remove(file);
  }

  // The save of `bytes` over the photo in place: whether the card makes it write in place (a
  // card whose driver lets the new file take the photo's file attributes swaps it in instead).
  static bool writesInPlace(const QString& photo, const QByteArray& bytes)
  {
    gKillStep = int(ZoSaveStep::kCopyKept);
    const bool killed = stoppedIn([&] { saveOnCard(bytes, photo); });
    gKillStep = -1;
    return killed;
  }

  const QByteArray before = contents('o', 3 << 20);
  const QByteArray after = contents('n', (3 << 20) + 600000);
};

// A save that grows the photo, stopped anywhere in its write (before the first block, after
// one, two or three blocks, inside a block, at the last byte of the old length), and after the
// card was taken out and put in again: the photo is proved cut short, Put Back is what it
// offers, and it gives the photo back byte for byte, leaving nothing on the card or in the
// cache. The same stops with another file put at the path after the kill are never called cut
// short, and that file keeps its bytes.
TEST_F(CardSaveTest, AGrowingSaveKilledAnywhereIsProvedAndPutBack)
{
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    const QString photo = card.mountPoint() + QStringLiteral("/p.tif");
    ASSERT_TRUE(putFile(photo, before));
    if (!writesInPlace(photo, after)) {
      std::fprintf(stderr, "%s: a save swaps a new file in; nothing is written in place\n",
                   card.name());
      return;
    }
    struct Stop {
      const char* name;
      std::int64_t killBefore;
      std::int64_t cutAt;
      bool remount;
    };
    const Stop stops[] = {
        {"before the first block", 0, -1, false},
        {"after the first block", 1 << 20, -1, false},
        {"after three blocks", 3 << 20, -1, false},
        {"inside the second block", -1, (1 << 20) + 4321, false},
        {"at the old length's last byte", -1, (3 << 20) - 1, false},
        {"inside the last block, the card put in again", -1, (3 << 20) + 77777, true},
    };
    for (const Stop& stop : stops) {
      SCOPED_TRACE(stop.name);
      clear(card);
      ASSERT_TRUE(putFile(photo, before));
      gKillBefore = stop.killBefore;
      gCutAt = stop.cutAt;
      ASSERT_TRUE(stoppedIn([&] { saveOnCard(after, photo); }));
      gKillBefore = gCutAt = -1;
      const QByteArray left = readAll(photo);
      ASSERT_NE(before, left);
      ASSERT_NE(after, left);
      if (stop.remount) {
        ASSERT_TRUE(card.insert(0));
      }
      // Another program's file put at the path meanwhile: other sizes around the old and the
      // new, a few bytes edited, the photo truncated into its old length or appended to. (What
      // the photo holds cut to another length past the old one, where it is the old contents
      // and zeros, is the very thing a lengthening stopped earlier leaves: that is no row.)
      QByteArray edited = left;
      for (const qsizetype at : {qsizetype(17), left.size() / 3, left.size() - 9})
        edited[at] = char(edited[at] ^ 0x21);
      const QByteArray others[] = {contents('x', before.size() - 5000), contents('x', before.size()),
                                   contents('x', (before.size() + after.size()) / 2),
                                   contents('x', after.size()), contents('x', after.size() + 5000),
                                   edited, left.left(before.size() - 4096),
                                   left + QByteArray("appended by another program")};
      for (const QByteArray& theirs : others) {
        SCOPED_TRACE(theirs.size());
        ASSERT_TRUE(putFile(photo, theirs));
        zoSettleLeftoverFiles(photo);
        for (const ZoInterruptedSave& save : zoFindInterruptedSaves(photo)) {
          EXPECT_NE(int(State::kIncomplete), int(save.state));
          EXPECT_NE(int(State::kCompleted), int(save.state));
        }
        EXPECT_EQ(theirs, readAll(photo));
      }
      // The photo as the kill left it.
      ASSERT_TRUE(putFile(photo, left));
      zoSettleLeftoverFiles(photo);
      const QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
      ASSERT_EQ(1, found.size());
      EXPECT_EQ(int(State::kIncomplete), int(found[0].state));
      EXPECT_FALSE(found[0].placeOnly);
      QString error;
      ZoPutBack done;
      ASSERT_TRUE(zoRestoreInterruptedSave(photo, found[0], &error, &done)) << error.toStdString();
      EXPECT_EQ(before, readAll(photo));
      EXPECT_TRUE(done.keptHalfWritten);
      zoSettleLeftoverFiles(photo);
      EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
      EXPECT_TRUE(hidden(card).isEmpty()) << hidden(card).join(' ').toStdString();
    }
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// What the grow step leaves where the card cannot lengthen a file at once: the old contents
// whole, then zeros, short of the new length. Only that is a write cut short; the same with
// any other byte past the old end, a byte of the old contents changed, or a length past the new
// one, is not.
TEST(CardSaveProof, AGrowthStoppedPartWayIsACutAndNothingNearItIs)
{
  const QByteArray old = contents('o', 70000);
  const QByteArray fresh = contents('n', 90000);
  const QByteArray zeros(5000, '\0');
  QByteArray oneByte = old + zeros;
  oneByte[70000 + 2500] = 'x';
  QByteArray edited = old + zeros;
  edited[123] = char(edited[123] ^ 1);
  struct Row {
    const char* name;
    QByteArray photo;
    bool cut;
  };
  const Row rows[] = {
      {"the old contents and zeros", old + zeros, true},
      {"the old contents and zeros to one byte short", old + QByteArray(19999, '\0'), true},
      {"the old contents and one other byte among the zeros", oneByte, false},
      {"an old byte edited before the zeros", edited, false},
      {"the old contents and zeros past the new length", old + QByteArray(20001, '\0'), false},
      {"the old contents and other bytes", old + contents('a', 5000), false},
      {"the old contents cut short", old.left(60000), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.cut, save_mark::isCutShort(row.photo, old, fresh));
  }
}

// A put back cut short on the card (the save cut inside its third block, then Put Back killed
// before its second block): the next open offers that same copy again, Put Back the default,
// and putting it back gives the photo byte for byte; nothing stays behind.
TEST_F(CardSaveTest, APutBackKilledPartWayIsOfferedAgainAndFinished)
{
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    const QString photo = card.mountPoint() + QStringLiteral("/p.tif");
    ASSERT_TRUE(putFile(photo, before));
    if (!writesInPlace(photo, after)) return;
    for (const bool remount : {false, true}) {
      SCOPED_TRACE(remount ? "the card put in again" : "the same mount");
      clear(card);
      ASSERT_TRUE(putFile(photo, before));
      gCutAt = 2500000;
      ASSERT_TRUE(stoppedIn([&] { saveOnCard(after, photo); }));
      gCutAt = -1;
      QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
      ASSERT_EQ(1, found.size());
      ASSERT_EQ(int(State::kIncomplete), int(found[0].state));
      gPutBackKillBefore = 1 << 20;
      ASSERT_TRUE(stoppedIn([&] { zoRestoreInterruptedSave(photo, found[0]); }));
      gPutBackKillBefore = -1;
      const QByteArray mixed = readAll(photo);
      ASSERT_NE(before, mixed);
      if (remount) {
        ASSERT_TRUE(card.insert(0));
      }
      zoSettleLeftoverFiles(photo);
      found = zoFindInterruptedSaves(photo);
      const auto again = std::find_if(found.begin(), found.end(),
                                      [](const ZoInterruptedSave& s) { return s.ask; });
      ASSERT_NE(found.end(), again);
      EXPECT_EQ(1, std::count_if(found.begin(), found.end(),
                                 [](const ZoInterruptedSave& s) { return s.ask; }));
      EXPECT_EQ(int(State::kIncomplete), int(again->state));
      EXPECT_FALSE(again->putBackCutShort.isEmpty());
      QString error;
      ZoPutBack done;
      ASSERT_TRUE(zoRestoreInterruptedSave(photo, *again, &error, &done)) << error.toStdString();
      EXPECT_EQ(before, readAll(photo));
      // What proved that put back cut short goes with it.
      EXPECT_TRUE(hidden(card).isEmpty()) << hidden(card).join(' ').toStdString();
      zoSettleLeftoverFiles(photo);
      EXPECT_TRUE(zoFindInterruptedSaves(photo).isEmpty());
      EXPECT_TRUE(hidden(card).isEmpty()) << hidden(card).join(' ').toStdString();
    }
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// A save killed once the photo was written: the next open removes its write-ahead file (the
// photo holds all of its new contents) and offers the copy, which the user leaves for later. A
// save that completes then makes it an earlier version, offered as such at every open after,
// also once the card was put in again; no write-ahead file outlives it. A save killed before it
// wrote a byte leaves a write-ahead file that the next open removes too.
TEST_F(CardSaveTest, TheEarlierContentsStayInSight)
{
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    const QString photo = card.mountPoint() + QStringLiteral("/p.tif");
    clear(card);
    ASSERT_TRUE(putFile(photo, before));
    if (!writesInPlace(photo, after)) return;
    // Killed once the copy was kept, the photo still old: the write-ahead file goes.
    zoSettleLeftoverFiles(photo);
    EXPECT_TRUE(hidden(card).filter(QStringLiteral("-ahead-")).isEmpty())
        << hidden(card).join(' ').toStdString();
    clear(card);
    ASSERT_TRUE(putFile(photo, before));
    gKillStep = int(ZoSaveStep::kWritten);
    ASSERT_TRUE(stoppedIn([&] { saveOnCard(after, photo); }));
    gKillStep = -1;
    ASSERT_EQ(after, readAll(photo));
    zoSettleLeftoverFiles(photo);
    EXPECT_TRUE(hidden(card).filter(QStringLiteral("-ahead-")).isEmpty())
        << hidden(card).join(' ').toStdString();
    QList<ZoInterruptedSave> found = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(int(State::kCompleted), int(found[0].state));
    EXPECT_TRUE(found[0].ask);
    // Decide Later: nothing is done. The next save completes.
    const QByteArray third = contents('t', (3 << 20) + 5000);
    QString error;
    ASSERT_TRUE(zoWriteFileSafely(third, photo, &error)) << error.toStdString();
    for (const bool remount : {false, true}) {
      SCOPED_TRACE(remount ? "the card put in again" : "the same mount");
      if (remount) {
        ASSERT_TRUE(card.insert(0));
      }
      QStringList leftAlone;
      zoSettleLeftoverFiles(photo);
      found = zoFindInterruptedSaves(photo, &leftAlone);
      EXPECT_TRUE(leftAlone.isEmpty()) << leftAlone.join('\n').toStdString();
      ASSERT_EQ(1, found.size());
      EXPECT_EQ(int(Origin::kEarlier), int(found[0].origin));
      EXPECT_TRUE(found[0].ask);
      EXPECT_FALSE(found[0].placeOnly);
      EXPECT_EQ(before, readAll(found[0].copyFile));
      EXPECT_TRUE(hidden(card).filter(QStringLiteral("-ahead-")).isEmpty())
          << hidden(card).join(' ').toStdString();
    }
    // Another program changes the photo: the copy is still offered, as one that cannot be told,
    // never to be put back, and its bytes and the photo's stay.
    QByteArray theirs = third;
    theirs[4242] = char(theirs[4242] ^ 0x40);
    ASSERT_TRUE(putFile(photo, theirs));
    found = zoFindInterruptedSaves(photo);
    ASSERT_EQ(1, found.size());
    EXPECT_EQ(int(Origin::kEarlier), int(found[0].origin));
    EXPECT_TRUE(found[0].placeOnly);
    EXPECT_EQ(theirs, readAll(photo));
    QString why;
    ASSERT_TRUE(zoDiscardInterruptedSave(found[0], &why)) << why.toStdString();
    EXPECT_TRUE(hidden(card).isEmpty()) << hidden(card).join(' ').toStdString();
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

// Camera names repeat: a copy made for IMG_0001.TIF in one folder of the card is not told of,
// offered or changed when IMG_0001.TIF of another folder is opened or saved; it stays offered
// to its own photo.
TEST_F(CardSaveTest, ACopyOfAnotherFolderSameNameIsNotThisPhotosBusiness)
{
  QString skipped;
  const int mounted = zoOnEachCard(&skipped, [&](FuseCard& card) {
    const QString name = QStringLiteral("IMG_0001.TIF");
    ASSERT_TRUE(QDir(card.mountPoint()).mkpath(QStringLiteral("DCIM/100CANON")));
    ASSERT_TRUE(QDir(card.mountPoint()).mkpath(QStringLiteral("DCIM/101CANON")));
    const QString first = card.mountPoint() + QStringLiteral("/DCIM/100CANON/") + name;
    const QString second = card.mountPoint() + QStringLiteral("/DCIM/101CANON/") + name;
    ASSERT_TRUE(putFile(first, before));
    ASSERT_TRUE(putFile(second, contents('s', 2 << 20)));
    if (!writesInPlace(first, after)) return;
    for (const ZoInterruptedSave& probe : zoFindInterruptedSaves(first))
      ASSERT_TRUE(zoDiscardInterruptedSave(probe));
    gKillBefore = 1 << 20;
    ASSERT_TRUE(stoppedIn([&] { saveOnCard(after, first); }));
    gKillBefore = -1;
    QStringList leftAlone;
    zoSettleLeftoverFiles(second);
    EXPECT_TRUE(zoFindInterruptedSaves(second, &leftAlone).isEmpty());
    EXPECT_TRUE(leftAlone.isEmpty()) << leftAlone.join('\n').toStdString();
    QString error;
    ASSERT_TRUE(zoWriteFileSafely(contents('S', 2 << 20), second, &error)) << error.toStdString();
    const QList<ZoInterruptedSave> own = zoFindInterruptedSaves(first);
    ASSERT_EQ(1, own.size());
    EXPECT_EQ(int(State::kIncomplete), int(own[0].state));
    ASSERT_TRUE(zoRestoreInterruptedSave(first, own[0], &error)) << error.toStdString();
    EXPECT_EQ(before, readAll(first));
  });
  if (mounted == 0) GTEST_SKIP() << skipped.toStdString();
}

}  // namespace
