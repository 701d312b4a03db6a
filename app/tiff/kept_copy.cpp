// kept_copy.cpp - a marked copy of a file's contents, in the first place that keeps its mark.
#include "kept_copy.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "own_folder.h"

namespace kept_copy {

namespace {

using file_io::Descriptor;

// Keeps the copy in the open `folder`: 0, or the errno value of what failed.
int keepIn(int folder, const QByteArray& bytes, const save_mark::SaveMark& mark,
           const QByteArray& base, Kind kind, KeptCopy* copy)
{
  file_io::TemporaryFile temp(folder, base);
  if (const int made = temp.create()) return made;
  // Where the mark cannot be kept the copy could never be told from another's file. It goes on
  // the copy itself, which is renamed below; where the file system keeps none, the copy goes to
  // the next place. It is written first, so that such a place costs no write of the contents;
  // until they are all there the file does not hold what its mark names, and has no name.
  if (const int marked = save_mark::writeAttributeMark(temp.fd(), mark)) return marked;
  if (kind == Kind::kCopy) {
    if (!file_io::fill(temp.fd(), bytes) || !file_io::syncAll(temp.fd())) return errno;
  } else if (!file_io::writeAt(temp.fd(), bytes.constData(), bytes.size(), 0)) {
    return errno;
  }
  QByteArray name;
  if (const int named = temp.nameAs(
          [&] {
            const QByteArray tag = file_io::randomTag();
            return kind == Kind::kCopy ? file_io::copyName(base, tag)
                                       : file_io::aheadName(base, tag);
          },
          &name))
    return named;
  // A second descriptor of the same open file keeps its lock once `temp` closes its own.
  copy->fd.reset(::fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0));
  copy->folder = folder;
  copy->name = name;
  if (!copy->fd.valid() || (kind == Kind::kCopy && !file_io::syncFolder(folder))) {
    const int cause = errno;
    copy->remove();
    copy->fd.reset();
    return cause;
  }
  return 0;
}

}  // namespace

int KeptCopy::remove()
{
  if (const int failure = file_io::removeIfStillNames(folder, name, fd.get())) return failure;
  return file_io::syncFolder(folder) ? 0 : errno;
}

bool keep(const QByteArray& bytes, const save_mark::SaveMark& mark, int folder,
          const QByteArray& folderPath, const QByteArray& base, KeptCopy* copy, int* failure,
          QString* why, Kind kind, Places where)
{
  // Only places a restart leaves as they are: the temporary folder may be a tmpfs.
  const QByteArray places[] = {folderPath, own_folder::cachePath()};
  QStringList reasons;
  *failure = EACCES;
  for (int i = where == Places::kCacheOnly ? 1 : 0; i < 2; ++i) {
    if (places[i].isEmpty()) {
      reasons.append(QStringLiteral("there is no cache folder"));
      *failure = ENOENT;
      continue;
    }
    Descriptor own;
    int at = folder;
    if (i > 0) {
      // Checked each time; made only when a copy goes there.
      QString whyNot;
      own = own_folder::open(places[i], true, &whyNot);
      if (!own.valid()) {
        *failure = errno;
        reasons.append(whyNot);
        continue;
      }
      at = own.get();
    }
    const int kept = keepIn(at, bytes, mark, base, kind, copy);
    if (kept != 0) {
      *failure = kept;
      reasons.append(QStringLiteral("%1 (%2)")
                         .arg(i == 0 ? QStringLiteral("beside the file")
                                     : QStringLiteral("in ") + QFile::decodeName(places[i]),
                              file_io::causeText(kept)));
      continue;
    }
    copy->ownFolder = std::move(own);
    copy->path = places[i] + "/" + copy->name;
    return true;
  }
  if (why) *why = reasons.join(QStringLiteral("; "));
  return false;
}

}  // namespace kept_copy
