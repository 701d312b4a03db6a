// settled_copies.h - what a save of a photo, and the next open of it, settle of the files
// earlier saves left (interrupted_save.h tells what they are): copies made earlier versions once
// a save has completed, what saves killed around their swap left beside the photo, and
// half-written copies that prove nothing any more. Each file is changed or removed only where
// its mark (or the photo's) proves it; anything else is named and left as it is.
#ifndef SETTLED_COPIES_H
#define SETTLED_COPIES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// What a save of the file at `filePath` (as loaded) settles once it has completed, found before
// it writes anything, while the file (open as `fd`) still holds what it held: every copy an
// earlier save or put back left of it, proved by the file as it is then (by its identity; where
// it has none, a FAT card, by its place and its bytes showing that save wrote into it), and the
// write-ahead files of earlier saves made for it. Once the save has completed, settle() marks
// each copy an earlier version (Origin::kEarlier) of the file as it is then (open as `after`,
// which is another file where the save swapped a new one in, holding `bytes`, whose digest is
// `newDigest`, or taken here when that is empty and a copy needs it), so that none is offered as an interrupted save any more, and removes the
// write-ahead files, which prove nothing once the file has been saved since. Answers a line for
// each copy whose mark could not be changed. A copy that nothing proves the file's (made for
// its path only) stays as it is, still offered.
class ZoEarlierCopies {
 public:
  ZoEarlierCopies(const QByteArray& filePath, int fd);
  ~ZoEarlierCopies();
  ZoEarlierCopies(const ZoEarlierCopies&) = delete;
  ZoEarlierCopies& operator=(const ZoEarlierCopies&) = delete;
  QStringList settle(int after, const QByteArray& bytes, QByteArray newDigest);

 private:
  struct Found;
  std::unique_ptr<Found> found_;
};

// What a save of the file does first: removes what saves killed around their swap left beside
// the file (the new contents under their hidden temporary name when the swap had not happened,
// the file being as it was; the old file under that name when it had, the file holding all of
// its new contents), each only when its mark (or the file's) proves it, and the mark such a save
// left on the file itself; the file's half-written copies (Origin::kHalfWritten), which the
// save makes of no use; and write-ahead files a save was killed writing (the file not yet
// written then), which prove nothing. A file of a temporary's or a copy's hidden name beside the
// file that carries no mark (a save or a keeping killed before its mark was set, on a card that
// keeps marks apart) goes only where its removal loses nothing, compared byte for byte: it is
// empty, it holds exactly what the file holds or its first part, or (a temporary's name) what a
// keeping stopped part way was writing: a copy kept for the user, whole or its first part, that
// the copy itself (proved the file's and kept) or the visible file the keeping named still
// holds. Anything else stays. The file is open as `fileFd`, named `base` in the open `folder`,
// at `filePath` as loaded. Answers a line for each file removed, and for each of a temporary
// file's name left as it is, and why.
QStringList zoSettleLeftoverFiles(int folder, const QByteArray& base, const QByteArray& filePath,
                                  int fileFd);
// What the open of the file at `path` (a symbolic link is followed) does first: the same, but
// a half-written copy that proves the file to be a put back over it cut short stays (putting
// the other copy back again removes it). Nothing when it cannot be opened.
QStringList zoSettleLeftoverFiles(const QByteArray& path);
QStringList zoSettleLeftoverFiles(const QString& path);

#endif
