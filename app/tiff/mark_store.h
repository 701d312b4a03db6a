// mark_store.h - the marks of files whose file system keeps no user attributes (exFAT and FAT
// camera cards, some FUSE and network mounts), kept in the user's own folder instead of on the
// file: <cache folder>/marks, checked each time as own_folder.h describes. Each mark is one file
// there, named by the marked file's device and inode ("<device>-<inode>"), holding the file's
// path when it was marked (as the system names the open file) and the mark's text. A mark is
// read back for the file of that device and inode that has that path now, else for the file at
// that path (those file systems hand inode numbers out again after a remount): a file moved or
// renamed since has none. save_mark.h reads, writes and removes marks here when the
// file's own file system refuses them; nothing else uses this.
#ifndef MARK_STORE_H
#define MARK_STORE_H

#include <QByteArray>

namespace mark_store {

// Keeps `text` as the mark of the open file `fd` under its present path, in place of any mark
// kept for that device and inode under that path: 0, or the errno value (the store's folder is
// not the user's alone, cannot be made, or has no room). An entry kept for that device and inode
// under another path is another file's (a file of another card at this place) and stays, found
// by its path. The mark is synced before this returns.
int write(int fd, const QByteArray& text);

// The mark kept for the open file `fd`: the one of its device and inode, else, where the file
// has another inode or device number now than when it was marked (exFAT and FAT hand inode
// numbers out anew at each mount, a mount elsewhere changes the device), one kept under its
// present path. False when there is none, or only one kept under another path. A mark read by
// path proves less than one read by inode: another file may have taken the path since, so its
// reader checks what the mark says of the file's contents.
bool read(int fd, QByteArray* text);

// Records `name` in the open `folder` as the path of the open file's kept mark, after the file
// was given that name (the system goes on naming a file by the name it was opened under, or
// none, after a link or an exchange of names): 0, ENODATA when it has no kept mark, or another
// errno value.
int renamed(int fd, int folder, const QByteArray& name);

// Removes the mark kept for the open file: the one of its device and inode when it was kept
// under the file's present path (or the path the file had until it was removed), else the one
// read() finds for it by its path: 0, or ENODATA when there is none, or another errno value. An
// entry of its device and inode kept under another path is another file's and stays.
int remove(int fd);

// Removes the marks of files that are proved gone: whose path no longer names a file on the very
// volume the mark was kept on, proved by the volume's own identity (ext4's and the like; the
// device number alone proves nothing, since the next card in a reader has it too, and FAT, exFAT
// and FUSE volumes have no other); and the temporary files of entries whose writing was stopped
// (those being written are locked). The marks of a card's files go only with their files
// (remove), never because another card mounted at their place lacks them. Answers how many went.
int collect();

}  // namespace mark_store

#endif
