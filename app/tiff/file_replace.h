// file_replace.h - writing new contents into a file without losing the file, its identity or
// the user's work.
//
// A photo the user edits is more than its bytes: other names may link to it, another user may own
// it, its group, mode, extended attributes (desktop tags, ratings) and ACL may say who sees it.
// zoWriteFileSafely keeps all of that. It writes the new contents into a temporary file in the
// same folder, checks them, gives that file the old one's owner, group, mode, extended
// attributes and ACL, renames it over the old name and syncs the folder. Where the new file
// cannot carry the old one's identity (more than one link, an owner or group or attribute this
// process cannot give it, a folder it may not write, a name it cannot replace), it writes the new
// contents into the existing file instead, after keeping a complete, checked copy of the old
// contents in a separate file: a failure part way puts the old contents back, and should that
// fail too, the message names the copy.
#ifndef FILE_REPLACE_H
#define FILE_REPLACE_H

#include <QByteArray>
#include <QString>

#include <cstdint>

// What a file was when it was read, to tell whether another program changed it since: the
// device and inode (a file replaced by another), the size and the modification time.
struct ZoFileState {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // nanoseconds since the epoch

  bool operator==(const ZoFileState& other) const
  {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modifiedNs == other.modifiedNs;
  }
  bool operator!=(const ZoFileState& other) const { return !(*this == other); }
};

// The state of the file at `path` now (symbolic links followed); `exists` false when there is
// none or it cannot be examined.
ZoFileState zoFileState(const QString& path);

// Writes `bytes` as the whole contents of `path` (a symbolic link is followed and stays a link).
// A new file gets the usual permissions (0666 less the process's umask). An existing file stays
// the same file, as described above; a file this process may not write is refused. Answers true
// once the contents are on the disk. Answers false, with a reason in `error` when given, when
// anything fails: the reason names the cause in words (the folder that may not be written,
// "No space left on device", "Disk quota exceeded", "File too large", ...) and, for a file that
// existed, ends with what became of it: "The file is unchanged." or, when the old contents could
// not be put back, where the copy of them is kept. No temporary file remains, except that copy.
bool zoWriteFileSafely(const QByteArray& bytes, const QString& path, QString* error = nullptr);

// For tests: when set, called before each block written into an existing file in place (and
// before each block put back), with the block's offset and whether it puts old contents back;
// an answer other than 0 makes that write fail with that errno value. Unset in the application.
extern int (*gZoInPlaceWriteFault)(std::int64_t offset, bool puttingBack);

#endif
