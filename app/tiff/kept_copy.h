// kept_copy.h - the copy of a file's contents that a save keeps while it writes the file in
// place, and that putting such a copy back keeps of what the file held until then.
//
// The copy is complete, synced, read back and marked (save_mark.h) before it gets its name,
// ".<name>.quarnpellix4-backup-XXXXXXXXXX" (file_io.h); it stays open, and locked, for as long
// as its owner keeps it, so that no other save takes it for a copy left behind. It goes only
// where it outlives a restart: beside the file when the file's folder may be written and its
// file system keeps the mark; else into the application's cache folder (made then, for the user
// alone), only while that is the user's alone (own_folder.h). Never into the temporary folder,
// which a restart may empty. Where neither keeps a mark there is no copy: an unmarked copy would
// never be found again.
#ifndef KEPT_COPY_H
#define KEPT_COPY_H

#include <QByteArray>

#include "file_io.h"
#include "save_mark.h"

namespace kept_copy {

// A copy kept, open and locked until this object goes (it then stays on the disk).
struct KeptCopy {
  file_io::Descriptor ownFolder;  // the folder's descriptor when it is not the file's own folder
  int folder = -1;
  QByteArray name;
  QByteArray path;  // absolute, for messages
  file_io::Descriptor fd;

  // Removes the copy, when its name still names it, and syncs its folder: 0, or the errno
  // value of what failed (ESTALE when the name names another file now; the copy then stays).
  int remove();
};

// What a kept file is: a copy of contents that may be the only ones left (synced and read back,
// named as a copy), or a write-ahead file, the new contents kept whole while a save writes them
// in place (named as such, only written: one a stopped machine loses proves nothing, and
// nothing else relies on it).
enum class Kind { kCopy, kWriteAhead };

// Keeps `bytes` in a new copy marked with `mark`, trying `folder` (the file's own folder, open,
// whose path is `folderPath`) first, then the cache folder; the copy is named for `base`, the
// file's name. False with the errno value of the last place's failure in `failure` and, when
// `why` is given, why each place failed in words ("beside the file (Operation not supported);
// /home/u/.cache/QuarnLabs/quarnpellix4 is another user's", or "there is no cache folder").
// A Kind::kWriteAhead file is neither synced nor read back. With Places::kCacheOnly the file's
// own folder is skipped (the copy then takes no room on the file's disk). Throws std::bad_alloc.
enum class Places { kBesideFirst, kCacheOnly };
bool keep(const QByteArray& bytes, const save_mark::SaveMark& mark, int folder,
          const QByteArray& folderPath, const QByteArray& base, KeptCopy* copy, int* failure,
          QString* why = nullptr, Kind kind = Kind::kCopy, Places places = Places::kBesideFirst);

// Whether the copy lies in the file's own folder (not in the cache folder).
inline bool besideFile(const KeptCopy& copy)
{
  return copy.fd.valid() && !copy.ownFolder.valid();
}

}  // namespace kept_copy

#endif
