// own_folder.h - the folder outside a photo's own folder that a save keeps files in (its copies
// where the photo's folder keeps no marks, and the marks of files on such a file system): the
// application's cache folder, $XDG_CACHE_HOME/QuarnLabs/quarnpellix4, which outlives a restart.
// It is used only when it is the user's alone, checked each time it is used: opened part by part
// from the root through descriptors (openat with O_NOFOLLOW, each part examined with fstat), so
// that no folder swapped in between the checks and the use is followed. A symbolic link on the
// way is followed only when no other user can change it: the user's own (or root's), in a folder
// only the user and root may write; where it leads is then walked and checked the same way. A
// folder another user owns, may write or may reach is refused with the cause in words, and
// nothing is written there.
#ifndef OWN_FOLDER_H
#define OWN_FOLDER_H

#include <QByteArray>
#include <QString>

#include "file_io.h"

namespace own_folder {

// The application's cache folder (QStandardPaths::CacheLocation), empty when there is none, and
// the user's folder in the system's temporary folder (QDir::tempPath() + "/quarnpellix4-" + the
// effective user's id), as paths. Nothing new goes to the temporary folder, which a restart may
// empty; copies earlier versions kept there are still looked for.
QByteArray cachePath();
QByteArray temporaryPath();

// The folder at the absolute `path`, opened for the *at calls, when it is the user's alone: every
// folder on the way owned by the user or by root and writable by no one else unless it is sticky
// (as /tmp is), every symbolic link on the way the user's or root's in a folder that no one else
// may write (sticky or not), at most 40 of them, and the folder itself owned by the user (the
// effective user) with no permission for its group or others (0700). With `make`, the parts
// missing at the end of the path (or of where its links lead) are made, for the user alone.
// Invalid otherwise, with errno set and the cause in `whyNot` ("<folder> is another user's",
// "<folder> may be written by other users", "<folder> is open to other users (mode 0755)",
// "<link> is a symbolic link of another user's", "<link> is a symbolic link in <folder>, which
// other users may write", "<folder> cannot be opened (No such file or directory)"; a cause met
// behind a link adds "(reached through the symbolic links of <path>)").
file_io::Descriptor open(const QByteArray& path, bool make, QString* whyNot);

// The folder `name` inside the open folder `parent` (one checked by open()), opened and checked
// the same way (a symbolic link there is refused: "<folder> is a symbolic link"), made first (0700) when it is missing and `make` is set; `path` is its path for
// messages.
file_io::Descriptor openInside(int parent, const QByteArray& name, const QByteArray& path,
                               bool make, QString* whyNot);

}  // namespace own_folder

#endif
