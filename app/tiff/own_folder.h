// own_folder.h - the folders outside a photo's own folder that a save keeps files in (its copies
// where the photo's file system keeps no marks, and the marks of files on such a file system):
// the application's cache folder, $XDG_CACHE_HOME/QuarnLabs/quarnpellix4, else a folder of the
// user's in the system's temporary folder, <tmp>/quarnpellix4-<uid>. A folder there is used only when it is the user's alone, checked each time
// it is used: opened part by part from the root through descriptors (openat with O_NOFOLLOW,
// each part examined with fstat), so that no symbolic link on the way and no folder swapped in
// between the checks and the use is followed. A folder another user owns, may write or may reach
// is refused with the cause in words, and nothing is written there.
#ifndef OWN_FOLDER_H
#define OWN_FOLDER_H

#include <QByteArray>
#include <QString>

#include "file_io.h"

namespace own_folder {

// The application's cache folder (QStandardPaths::CacheLocation) and the user's folder in the
// system's temporary folder (QDir::tempPath() + "/quarnpellix4-" + the effective user's id), as
// paths; the cache folder's is empty when there is none.
QByteArray cachePath();
QByteArray temporaryPath();

// The folder at the absolute `path`, opened for the *at calls, when it is the user's alone: no
// part of the path a symbolic link, every folder on the way owned by the user or by root and
// writable by no one else unless it is sticky (as /tmp is), and the folder itself owned by the
// user (the effective user) with no permission for its group or others (0700). With `make`, the
// parts missing at the end of the path are made, for the user alone. Invalid otherwise, with
// errno set and the cause in `whyNot` ("<folder> is a symbolic link", "<folder> is another
// user's", "<folder> may be written by other users", "<folder> is open to other users (mode
// 0755)", "<folder> cannot be opened (No such file or directory)").
file_io::Descriptor open(const QByteArray& path, bool make, QString* whyNot);

// The folder `name` inside the open folder `parent` (one checked by open()), opened and checked
// the same way, made first (0700) when it is missing and `make` is set; `path` is its path for
// messages.
file_io::Descriptor openInside(int parent, const QByteArray& name, const QByteArray& path,
                               bool make, QString* whyNot);

}  // namespace own_folder

#endif
