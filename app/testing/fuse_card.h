// fuse_card.h - camera cards for tests: small FAT or exFAT file systems in files, mounted through
// FUSE (fusefat; exfat-fuse over a loop device), as a card reader's card is where the kernel's own
// drivers are not used. Such a file system keeps no user attributes, a write in place changes
// neither the size nor the times of a file on it (fusefat), and the next card put in at the same
// place has the same device number and hands out the same inode numbers. fusefat is mounted to
// serve one request at a time: on several threads it is not safe with itself, and on a busy
// machine a write that lengthens a file was refused now and then (EPERM), a different refusal
// each run.
//
// A test that needs one makes a FuseCard and skips when mountPoint() is empty (no FUSE device, no
// tools, not root); skipWhy() tells why. insert() puts another card (or the first one again) in
// at the same mount point. Whatever is mounted is unmounted, and its loop device let go, when the
// object goes, whatever the test did.
#ifndef FUSE_CARD_H
#define FUSE_CARD_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <functional>

class FuseCard {
 public:
  enum class Kind { kFat, kExfat };

  // Makes card 0, of `megabytes` of `kind`, and mounts it.
  explicit FuseCard(Kind kind, int megabytes = 64) : kind_(kind), megabytes_(megabytes)
  {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = QStringLiteral("FUSE cannot be used here (needs root and /dev/fuse)");
      return;
    }
    for (const QString& tool :
         {format(), driver(), QStringLiteral("fusermount"), QStringLiteral("losetup")}) {
      if (findTool(tool).isEmpty()) {
        why_ = QStringLiteral("%1 is not installed").arg(tool);
        return;
      }
    }
    if (!dir_.isValid() || !QDir().mkpath(dir_.filePath(QStringLiteral("card")))) {
      why_ = QStringLiteral("no temporary folder");
      return;
    }
    insert(0);
  }

  ~FuseCard() { eject(); }
  FuseCard(const FuseCard&) = delete;
  FuseCard& operator=(const FuseCard&) = delete;

  // Takes the card in out and puts card `index` in at the same place, made (empty) when it is
  // new: true once it is mounted.
  bool insert(int index)
  {
    eject();
    const QString image = dir_.filePath(QStringLiteral("card%1.img").arg(index));
    if (!QFileInfo::exists(image)) {
      QFile file(image);
      if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes_) << 20)) {
        why_ = QStringLiteral("cannot make the card's file");
        return false;
      }
      file.close();
      if (!run(findTool(format()), {image})) return false;
    }
    QString source = image;
    if (kind_ == Kind::kExfat) {
      // exfat-fuse mounts block devices only.
      QProcess losetup;
      losetup.start(findTool(QStringLiteral("losetup")),
                    {QStringLiteral("-f"), QStringLiteral("--show"), image});
      if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0) {
        why_ = QStringLiteral("no loop device: %1")
                   .arg(QString::fromLocal8Bit(losetup.readAllStandardError()));
        return false;
      }
      loop_ = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
      source = loop_;
    }
    const QString mount = dir_.filePath(QStringLiteral("card"));
    const QStringList arguments =
        kind_ == Kind::kFat
            ? QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("rw+"), source,
                          mount}
            : QStringList{source, mount};
    if (!run(findTool(driver()), arguments)) return false;
    mount_ = mount;
    // Mounted once the folder is a FUSE file system's root.
    struct statfs fs {};
    if (::statfs(QFile::encodeName(mount).constData(), &fs) != 0 || fs.f_type != kFuseMagic) {
      why_ = QStringLiteral("%1 did not mount the card").arg(driver());
      eject();
      return false;
    }
    return true;
  }

  // The card's root, empty when none is mounted.
  const QString& mountPoint() const { return mount_; }
  const QString& skipWhy() const { return why_; }
  Kind kind() const { return kind_; }
  const char* name() const { return kind_ == Kind::kFat ? "FAT" : "exFAT"; }

 private:
  static constexpr long kFuseMagic = 0x65735546;

  QString format() const
  {
    return kind_ == Kind::kFat ? QStringLiteral("mkfs.vfat") : QStringLiteral("mkfs.exfat");
  }
  QString driver() const
  {
    return kind_ == Kind::kFat ? QStringLiteral("fusefat") : QStringLiteral("mount.exfat-fuse");
  }

  static QString findTool(const QString& name)
  {
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
      found = QStandardPaths::findExecutable(
          name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
    return found;
  }

  void eject()
  {
    if (!mount_.isEmpty()) {
      if (QProcess::execute(findTool(QStringLiteral("fusermount")),
                            {QStringLiteral("-u"), mount_}) != 0)
        ::umount2(QFile::encodeName(mount_).constData(), MNT_DETACH);
      mount_.clear();
    }
    if (!loop_.isEmpty()) {
      QProcess::execute(findTool(QStringLiteral("losetup")), {QStringLiteral("-d"), loop_});
      loop_.clear();
    }
  }

  bool run(const QString& program, const QStringList& arguments)
  {
    QProcess process;
    process.start(program, arguments);
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0)
      return true;
    why_ = QStringLiteral("%1 failed: %2")
               .arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
    return false;
  }

  Kind kind_;
  int megabytes_;
  QTemporaryDir dir_;
  QString loop_;
  QString mount_;
  QString why_;
};

// Runs `use` on a FAT card, then on an exFAT one, each made and mounted for it alone; a kind that
// cannot be mounted here adds why to `skipped`. Answers how many were mounted: a test that ran
// on none skips with `skipped`.
inline int zoOnEachCard(QString* skipped, const std::function<void(FuseCard&)>& use)
{
  int mounted = 0;
  for (const FuseCard::Kind kind : {FuseCard::Kind::kFat, FuseCard::Kind::kExfat}) {
    FuseCard card(kind);
    if (card.mountPoint().isEmpty()) {
      *skipped += QStringLiteral("%1: %2. ").arg(QLatin1String(card.name()), card.skipWhy());
      continue;
    }
    ++mounted;
    SCOPED_TRACE(card.name());
    use(card);
  }
  return mounted;
}

#endif
